// BlueZ's D-Bus signals into the Bluetooth LE central, through a private bus
// daemon: the harness owns "org.bluez" on it (answering the central's
// GetManagedObjects, Get and discovery calls) and sends what the input
// describes, which the central reads on its own bus thread as it reads
// BlueZ. The input is a run of signals; each starts with a byte:
//   bits 0-1  0 InterfacesAdded, 1 InterfacesRemoved, 2-3 PropertiesChanged;
//   bits 2-4  the object path (PropertiesChanged's own path), from a table.
// Its arguments follow, built from the next bytes as typed D-Bus values of
// the shapes BlueZ sends (a device's Address, Name, RSSI, ManufacturerData
// a{qv} of byte arrays, ServiceData a{sv}, an adapter's Powered); before
// each argument and each variant's content a byte may swap the expected type
// for another one, so values of the wrong type reach the central's
// unpacking too. After the input, what it added is removed again and a
// marker device's advertisement shows that the central read everything.
// Fails on any sanitizer report or a hang.
#include "platform/bluez/BluezCentral.h"

#include "support/QtApp.h"

#include <dbus/dbus.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

// The process environment, declared for the POSIX spawn and exec calls.
extern char** environ;

namespace
{

const char* const kAdapter = "org.bluez.Adapter1";
const char* const kDevice = "org.bluez.Device1";
const char* const kObjectManager = "org.freedesktop.DBus.ObjectManager";
const char* const kProperties = "org.freedesktop.DBus.Properties";
// Object paths that inputs can name. The index is taken modulo kPathCount (8), so three bits of a
// head byte pick one. Besides adapters and devices, the table holds paths that are neither: the
// root, "/org/bluez" and a GATT service.
const char* const kPaths[] = {"/org/bluez/hci0",
                              "/org/bluez/hci1",
                              "/org/bluez/hci0/dev_00_00_00_00_00_01",
                              "/org/bluez/hci0/dev_00_00_00_00_00_02",
                              "/org/bluez/hci1/dev_00_00_00_00_00_03",
                              "/org/bluez",
                              "/",
                              "/org/bluez/hci0/dev_00_00_00_00_00_01/service0001"};
// Counts the entries of kPaths: 8.
constexpr int kPathCount = sizeof kPaths / sizeof kPaths[0];
// The marker device: its address is longer than any the input can make.
const char* const kMarkerPath = "/org/bluez/hci0/dev_marker";
const std::string kMarkerAddress(40, 'M');

// Types a value may be swapped for.
const char* const kOtherTypes[] = {"y",  "b",     "n",     "q",         "i", "u",     "x",
                                   "t",  "d",     "s",     "o",         "g", "ay",    "as",
                                   "an", "a{sv}", "a{qv}", "a{sa{sv}}", "v", "(qay)", "a{oa{sa{sv}}}",
                                   "ai", "a{yv}", "aay"};
// Property names the central knows, an adapter's, and some it does not.
const char* const kKeys[] = {"Address", "Name",  "RSSI",  "ManufacturerData", "ServiceData",
                             "Powered", "UUIDs", "Alias", "TxPower",          "0000fe9f-0000-1000-8000-00805f9b34fb"};
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];
const char* const kInterfaces[] = {kDevice, kAdapter, kProperties, "org.bluez.GattService1"};

// Hands out input bytes in order. When the input runs out, `byte()` returns 0 and `bytes()`
// zero-fills, so building never reads past the end. It also means a short input still yields
// well-formed messages: no swaps, empty arrays and empty strings.
struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool empty() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // Copies what is left, up to n bytes, after zeroing the whole output. The inner min keeps
    // `size - at` from wrapping once `at` has reached `size`.
    void bytes(void* out, size_t n)
    {
        std::memset(out, 0, n);
        const size_t take = std::min(n, size - std::min(at, size));
        std::memcpy(out, data + at, take);
        at += take;
    }
};

// The length of the one complete type that starts at `at`.
size_t typeLength(const std::string& sig, size_t at)
{
    // Works from the first character: 'a' adds one to its element's length, and '{' or '(' extends
    // up to its matching close, one complete inner type at a time. For example, "a{sv}" at 0 gives
    // 1 + 4 = 5. A signature that never closes stops at its end.
    if (at >= sig.size())
        return 0;
    if (sig[at] == 'a')
        return 1 + typeLength(sig, at + 1);
    if (sig[at] == '{' || sig[at] == '(') {
        const char close = sig[at] == '{' ? '}' : ')';
        size_t end = at + 1;
        while (end < sig.size() && sig[end] != close)
            end += typeLength(sig, end);
        return end + 1 - at;
    }
    return 1;
}

// Cuts a signature into complete types: "oa{sa{sv}}" gives "o" and "a{sa{sv}}", and "sa{sv}as"
// gives "s", "a{sv}" and "as".
std::vector<std::string> splitTypes(const std::string& sig)
{
    std::vector<std::string> types;
    for (size_t at = 0; at < sig.size();) {
        const size_t n = typeLength(sig, at);
        types.push_back(sig.substr(at, n));
        at += n;
    }
    return types;
}

// The type BlueZ gives a property's value.
std::string typeOfKey(const std::string& key)
{
    // Unknown keys, including the UUID-shaped one in kKeys, get "ay" as their value type.
    if (key == "Address" || key == "Name" || key == "Alias")
        return "s";
    if (key == "RSSI" || key == "TxPower")
        return "n";
    if (key == "ManufacturerData")
        return "a{qv}";
    if (key == "ServiceData")
        return "a{sv}";
    if (key == "Powered")
        return "b";
    if (key == "UUIDs")
        return "as";
    return "ay";
}

// Appends typed D-Bus values to a message, reading each choice from the input. It records every
// object path it emits and whether an adapter interface was named, so that `reset()` can undo
// them.
class Builder
{
public:
    explicit Builder(Reader& in) : m_in(in) { }

    // Set when any interface name chosen is org.bluez.Adapter1. `sendInput` also sets it.
    bool touchedAdapter = false;
    // Every path an input used, either as an 'o' value or as a PropertiesChanged sender. A set, so
    // each path is reset once.
    std::set<std::string> paths;

    // The type itself, or in one case of sixteen another one. Only an
    // argument's type and a variant's content can be swapped: the types
    // inside them are fixed by theirs.
    std::string maybeSwap(const std::string& type)
    {
        // Always takes one byte. The swap happens only when its low four bits are all set, and
        // only then is a second byte read to index the 24 types.
        if ((m_in.byte() & 0x0F) != 0x0F)
            return type;
        return kOtherTypes[m_in.byte() % (sizeof kOtherTypes / sizeof kOtherTypes[0])];
    }

    // `variantType` is the content type that the next variant should carry. An empty value means
    // "ay". `depth` counts nesting, and past 8, variants hold a byte and arrays stay empty, so
    // recursion through "v" or "a{oa{sa{sv}}}" ends.
    void value(DBusMessageIter* it, const std::string& type, const std::string& variantType, int depth)
    {
        switch (type[0]) {
        case 'y': {
            const unsigned char v = m_in.byte();
            dbus_message_iter_append_basic(it, DBUS_TYPE_BYTE, &v);
            break;
        }
        case 'b': {
            // D-Bus booleans must be 0 or 1, so only the low bit is used.
            const dbus_bool_t v = m_in.byte() & 1;
            dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &v);
            break;
        }
        case 'n':
        case 'q': {
            uint16_t v;
            // Integers take their raw bytes from the input in host order, zero-padded when the
            // input runs short.
            m_in.bytes(&v, sizeof v);
            dbus_message_iter_append_basic(it, type[0] == 'n' ? DBUS_TYPE_INT16 : DBUS_TYPE_UINT16, &v);
            break;
        }
        case 'i':
        case 'u': {
            uint32_t v;
            m_in.bytes(&v, sizeof v);
            dbus_message_iter_append_basic(it, type[0] == 'i' ? DBUS_TYPE_INT32 : DBUS_TYPE_UINT32, &v);
            break;
        }
        case 'x':
        case 't':
        case 'd': {
            uint64_t v;
            m_in.bytes(&v, sizeof v);
            const int code = type[0] == 'x' ? DBUS_TYPE_INT64 : type[0] == 't' ? DBUS_TYPE_UINT64 : DBUS_TYPE_DOUBLE;
            dbus_message_iter_append_basic(it, code, &v);
            break;
        }
        case 's':
            appendString(it, DBUS_TYPE_STRING, text());
            break;
        case 'o':
            appendString(it, DBUS_TYPE_OBJECT_PATH, path());
            break;
        case 'g':
            // Only the first 12 entries are used: they are single-character basic types, so every
            // emitted signature value is a valid one-type signature.
            appendString(it, DBUS_TYPE_SIGNATURE, kOtherTypes[m_in.byte() % 12]);
            break;
        case 'v': {
            const std::string inner = depth > 8 ? "y" : maybeSwap(variantType.empty() ? "ay" : variantType);
            DBusMessageIter sub;
            dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, inner.c_str(), &sub);
            // Manufacturer and service data dictionaries hold variants whose content should be
            // byte arrays, so their entries are told "ay".
            value(&sub, inner, inner == "a{qv}" || inner == "a{sv}" ? "ay" : "", depth + 1);
            dbus_message_iter_close_container(it, &sub);
            break;
        }
        case '(': {
            DBusMessageIter sub;
            dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &sub);
            // A struct's fields come from its signature without the parentheses: "(qay)" gives "q"
            // and "ay".
            for (const std::string& field : splitTypes(type.substr(1, type.size() - 2)))
                value(&sub, field, variantType, depth + 1);
            dbus_message_iter_close_container(it, &sub);
            break;
        }
        case 'a':
            // Arrays keep the caller's depth. Their elements are built one level deeper.
            array(it, type.substr(1), variantType, depth);
            break;
        }
    }

private:
    void array(DBusMessageIter* it, const std::string& element, const std::string& variantType, int depth)
    {
        DBusMessageIter sub;
        dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, element.c_str(), &sub);
        // A byte array is read as a length byte (0 to 255) followed by that many bytes, and
        // appended in one call.
        if (element == "y") {
            std::vector<unsigned char> bytes(depth > 8 ? 0 : m_in.byte());
            if (!bytes.empty())
                m_in.bytes(bytes.data(), bytes.size());
            const unsigned char* p = bytes.data();
            dbus_message_iter_append_fixed_array(&sub, DBUS_TYPE_BYTE, &p, int(bytes.size()));
        } else {
            // Other arrays have 0 to 4 elements. Dictionary element types go through `entry()` so
            // they get keys.
            const int count = depth > 8 ? 0 : m_in.byte() % 5;
            for (int i = 0; i < count; ++i) {
                if (element[0] == '{')
                    entry(&sub, element, variantType, depth + 1);
                else
                    value(&sub, element, variantType, depth + 1);
            }
        }
        dbus_message_iter_close_container(it, &sub);
    }

    // A dictionary entry: known keys first, so the values take their types.
    void entry(DBusMessageIter* it, const std::string& type, const std::string& variantType, int depth)
    {
        // "{sa{sv}}" splits into key "s" and value "a{sv}".
        const std::vector<std::string> kv = splitTypes(type.substr(1, type.size() - 2));
        DBusMessageIter sub;
        dbus_message_iter_open_container(it, DBUS_TYPE_DICT_ENTRY, nullptr, &sub);
        std::string inner = variantType;
        if (kv[0] == "s") {
            const uint8_t pick = m_in.byte();
            std::string key;
            // An interface-to-properties entry gets an interface name as its key. Other
            // string-keyed entries get a property name, which then decides the value's type.
            if (kv[1] == "a{sv}") {
                key = kInterfaces[pick % 4];
                touchedAdapter |= key == kAdapter;
            } else {
                // A pick of 0xF0 or more (16 values in 256) uses free text instead, so keys the
                // central does not know also arrive.
                key = pick < 0xF0 ? kKeys[pick % kKeyCount] : text();
                // An outer hint takes precedence. For example, a ServiceData variant passes "ay",
                // so its entries stay byte arrays whatever their key. Otherwise, pick 3 gives
                // "ManufacturerData" and a value variant of "a{qv}".
                inner = variantType.empty() ? typeOfKey(key) : variantType;
            }
            appendString(&sub, DBUS_TYPE_STRING, key);
        } else {
            // Non-string keys, such as the 'q' company id of "a{qv}", are built from their own
            // type without a hint.
            value(&sub, kv[0], "", depth + 1);
        }
        value(&sub, kv[1], inner, depth + 1);
        dbus_message_iter_close_container(it, &sub);
    }

    std::string text()
    {
        // Returns 0 to 31 printable ASCII characters; other bytes become '_'. D-Bus strings must
        // be valid UTF-8 without NUL, and this keeps them so.
        std::string s(m_in.byte() % 32, '\0');
        for (char& c : s) {
            const uint8_t b = m_in.byte();
            c = b >= 0x20 && b < 0x7F ? char(b) : '_';
        }
        return s;
    }

    std::string path()
    {
        // The path is recorded so the reset removes whatever the central may have created for it.
        const char* p = kPaths[m_in.byte() % kPathCount];
        paths.insert(p);
        return p;
    }

    static void appendString(DBusMessageIter* it, int code, const std::string& s)
    {
        const char* p = s.c_str();
        dbus_message_iter_append_basic(it, code, &p);
    }

    Reader& m_in;
};

// Receives the central's reports on its bus thread. The counters are atomic because the fuzzer
// thread reads them in `serveUntil`. The eventfd lets that thread's poll wake on a report.
class Listener : public PlatformBleCentral::Listener
{
public:
    void centralStateChanged(PlatformBleCentral::State state) override
    {
        lastState = int(state);
        wake();
    }
    void peripheralDiscovered(const PlatformBleAdvertisement& advertisement) override
    {
        // Reads every field of the advertisement into `touched`, so the sanitizers check all of
        // it.
        unsigned sum = unsigned(advertisement.rssi) + unsigned(advertisement.localName.size());
        for (const auto& data : advertisement.manufacturerData)
            for (uint8_t b : data.second)
                sum += b + data.first;
        for (const auto& data : advertisement.serviceData)
            for (uint8_t b : data.second)
                sum += b + unsigned(data.first.size());
        touched += sum;
        // Only the marker wakes the waiter. Other discoveries just accumulate.
        if (advertisement.identifier == kMarkerAddress) {
            ++markers;
            wake();
        }
    }

    // Readable once the central's thread reported something since the last drain().
    int wakeFd() const { return m_wake; }
    // An eventfd read returns and zeroes the whole counter, so the loop ends after at most one
    // successful read, on EAGAIN.
    void drain()
    {
        uint64_t count;
        while (read(m_wake, &count, sizeof count) > 0) { }
    }

    // Holds the last `PlatformBleCentral::State` as an int.
    std::atomic<int> lastState{0};
    // The number of times the marker device was reported.
    std::atomic<int> markers{0};
    std::atomic<unsigned> touched{0};

private:
    void wake()
    {
        const uint64_t one = 1;
        if (write(m_wake, &one, sizeof one) < 0) {
            // Already readable.
        }
    }

    // Nonblocking, so `drain()` and `wake()` never block, and the counter starts at 0.
    int m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
};

// A variant holding one basic value.
template <typename T>
void appendVariant(DBusMessageIter* it, int code, const char* sig, T value)
{
    DBusMessageIter sub;
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, sig, &sub);
    dbus_message_iter_append_basic(&sub, code, &value);
    dbus_message_iter_close_container(it, &sub);
}

// Appends one {key: variant(value)} entry. `value` points at the basic value, as
// `dbus_message_iter_append_basic` expects.
void appendProperty(DBusMessageIter* dict, const char* key, int code, const char* sig, const void* value)
{
    DBusMessageIter entry;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    DBusMessageIter variant;
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, sig, &variant);
    dbus_message_iter_append_basic(&variant, code, value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// {org.bluez.Adapter1: {Powered: true}}
void appendPoweredAdapter(DBusMessageIter* it)
{
    DBusMessageIter interfaces, entry, props;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sa{sv}}", &interfaces);
    dbus_message_iter_open_container(&interfaces, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    const char* name = kAdapter;
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "{sv}", &props);
    const dbus_bool_t on = TRUE;
    appendProperty(&props, "Powered", DBUS_TYPE_BOOLEAN, "b", &on);
    dbus_message_iter_close_container(&entry, &props);
    dbus_message_iter_close_container(&interfaces, &entry);
    dbus_message_iter_close_container(it, &interfaces);
}

// Runs a private dbus-daemon from a config in a fresh temporary folder and connects to it as
// "org.bluez". Its filter answers the central's method calls.
class Bus
{
public:
    Bus()
    {
        // `mkdtemp` replaces the X's in place, so the folder name lives in this array.
        char folder[] = "/tmp/veylis-fuzz-bluez-XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        m_folder = folder;
        const std::string address = "unix:path=" + m_folder + "/bus";
        // A session bus on a Unix socket in the folder, with a policy that allows every send,
        // eavesdrop and name ownership.
        std::ofstream(m_folder + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>"
            << address
            << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
        const std::string config = "--config-file=" + m_folder + "/bus.conf";
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"),
                        const_cast<char*>(config.c_str()), nullptr};
        // The child runs the daemon in the foreground. 127 is the exit code if exec fails.
        m_daemon = fork();
        if (m_daemon == 0) {
            // The daemon is killed if the fuzzer dies, since the destructor then never runs.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execvp("dbus-daemon", argv);
            _exit(127);
        }
        struct stat st;
        // Waits up to 500 × 10 ms = 5 s for the daemon to create its socket.
        for (int i = 0; i < 500 && stat((m_folder + "/bus").c_str(), &st) != 0; ++i)
            usleep(10000);
        DBusError error;
        dbus_error_init(&error);
        m_connection = dbus_connection_open_private(address.c_str(), &error);
        // Without queuing, the name is either owned now or not at all. Anything but primary owner
        // aborts.
        if (!m_connection || !dbus_bus_register(m_connection, &error) ||
            dbus_bus_request_name(m_connection, "org.bluez", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            std::abort();
        dbus_connection_add_filter(m_connection, &Bus::filter, this, nullptr);
        m_address = address;
    }

    ~Bus()
    {
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
        kill(m_daemon, SIGTERM);
        waitpid(m_daemon, nullptr, 0);
        removeFolder();
    }

    // Once both ends are connected the socket path and the configuration are
    // no longer read; removed then, as a stopped or crashed fuzzer never runs
    // the destructor.
    void removeFolder()
    {
        unlink((m_folder + "/bus").c_str());
        unlink((m_folder + "/bus.conf").c_str());
        rmdir(m_folder.c_str());
    }

    const std::string& address() const { return m_address; }

    // A signal sent from the given path. It is sent over this connection, so the central sees it
    // as coming from "org.bluez".
    DBusMessage* signal(const char* path, const char* interface, const char* member)
    {
        return dbus_message_new_signal(path, interface, member);
    }
    // Queues the message and releases this reference.
    void send(DBusMessage* message)
    {
        dbus_connection_send(m_connection, message, nullptr);
        dbus_message_unref(message);
    }
    // Answers the central's calls until `done` holds; false after 20 s.
    // It sleeps on the bus socket and on the listener at once: what ends the
    // wait is nearly always the central's report, which reaches no socket of
    // ours, and a bus poll with a timeout slept that timeout for every input.
    template <typename Done>
    bool serveUntil(Listener& listener, Done done)
    {
        const auto start = std::chrono::steady_clock::now();
        int socket = -1;
        // The connection's socket, so that poll can wait on it.
        dbus_connection_get_unix_fd(m_connection, &socket);
        dbus_connection_flush(m_connection);
        for (;;) {
            // Draining before the check means a report arriving after `done()` leaves the fd
            // readable, and poll returns at once.
            listener.drain();
            // A timeout of 0 only moves bytes already available, without blocking.
            dbus_connection_read_write(m_connection, 0);
            // Every queued call goes through the filter before `done()` is checked.
            while (dbus_connection_dispatch(m_connection) == DBUS_DISPATCH_DATA_REMAINS) { }
            dbus_connection_flush(m_connection);
            if (done())
                return true;
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20))
                return false;
            pollfd fds[] = {{socket, POLLIN, 0}, {listener.wakeFd(), POLLIN, 0}};
            // The 100 ms cap keeps the 20 s deadline checked even when neither fd becomes
            // readable.
            poll(fds, 2, 100);
        }
    }

    // Counts SetDiscoveryFilter, StartDiscovery and StopDiscovery calls.
    int discoveryCalls = 0;

private:
    // Signals pass through untouched. Every method call gets a reply, so the central never waits
    // for a timeout: members it knows return, and others get UnknownMethod.
    static DBusHandlerResult filter(DBusConnection* connection, DBusMessage* message, void* self)
    {
        if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        // A call without a member becomes "" and gets the error reply.
        const std::string member = dbus_message_get_member(message) ? dbus_message_get_member(message) : "";
        DBusMessage* reply = dbus_message_new_method_return(message);
        DBusMessageIter it;
        dbus_message_iter_init_append(reply, &it);
        if (member == "GetManagedObjects") {
            // One powered adapter.
            DBusMessageIter objects, entry;
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{oa{sa{sv}}}", &objects);
            dbus_message_iter_open_container(&objects, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            const char* path = kPaths[0];
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_OBJECT_PATH, &path);
            appendPoweredAdapter(&entry);
            dbus_message_iter_close_container(&objects, &entry);
            dbus_message_iter_close_container(&it, &objects);
        } else if (member == "Get") {
            // Whatever property is asked for, Get returns this string in a variant.
            const char* address = "00:00:00:00:00:0A";
            appendVariant(&it, DBUS_TYPE_STRING, "s", address);
        } else if (member == "SetDiscoveryFilter" || member == "StartDiscovery" || member == "StopDiscovery") {
            ++static_cast<Bus*>(self)->discoveryCalls;
        } else {
            dbus_message_unref(reply);
            reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "unknown");
        }
        dbus_connection_send(connection, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    std::string m_folder;
    std::string m_address;
    pid_t m_daemon = -1;
    DBusConnection* m_connection = nullptr;
};

// Fields are built in order: the Qt app, then the bus, then the listener, then the central.
// Construction aborts if the central does not come up scanning.
struct World
{
    QtApp app;
    Bus bus;
    Listener listener;
    BluezCentral* central = nullptr;

    World()
    {
        BluezCentral::Options options;
        options.busAddress = bus.address();
        central = new BluezCentral(options);
        central->setListener(&listener);
        const int poweredOn = int(PlatformBleCentral::State::PoweredOn);
        // The powered adapter from GetManagedObjects should bring the central to PoweredOn.
        if (!bus.serveUntil(listener, [&] { return listener.lastState == poweredOn; }))
            std::abort();
        central->startScan();
        // Scanning is up once the central has made at least two discovery calls.
        if (!bus.serveUntil(listener, [&] { return bus.discoveryCalls >= 2; }))
            std::abort();
        bus.removeFolder();
    }
};

// Built on the first input and kept for the rest of the run.
World* world = nullptr;

void endWorld()
{
    // The central's bus thread ends before the bus and Qt's statics go.
    delete world->central;
    world->central = nullptr;
}

void sendInput(Builder& build, Reader& in, Bus& bus)
{
    // At most 16 signals per input. The remaining bytes feed their arguments.
    for (int count = 0; count < 16 && !in.empty(); ++count) {
        const uint8_t head = in.byte();
        // For example, head 0x0E gives 0x0E & 3 = 2, a PropertiesChanged, and 0x0E >> 2 = 3, the
        // path "/org/bluez/hci0/dev_00_00_00_00_00_02".
        const char* path = kPaths[(head >> 2) % kPathCount];
        DBusMessage* message = nullptr;
        std::string types;
        // InterfacesAdded and InterfacesRemoved come from "/" like BlueZ's object manager. Their
        // object path argument is built by the Builder and recorded there.
        switch (head & 3) {
        case 0:
            message = bus.signal("/", kObjectManager, "InterfacesAdded");
            types = "oa{sa{sv}}";
            break;
        case 1:
            message = bus.signal("/", kObjectManager, "InterfacesRemoved");
            types = "oas";
            break;
        default:
            build.paths.insert(path);
            message = bus.signal(path, kProperties, "PropertiesChanged");
            types = "sa{sv}as";
            break;
        }
        DBusMessageIter it;
        dbus_message_iter_init_append(message, &it);
        // The interface name and the name lists are built here and never swapped. Every other
        // argument's type can be.
        for (const std::string& type : splitTypes(types)) {
            if (type == "s") {
                // The interface whose properties changed.
                const char* name = kInterfaces[in.byte() % 4];
                build.touchedAdapter |= std::strcmp(name, kAdapter) == 0;
                dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &name);
            } else if (type == "as") {
                // Interface or property names.
                DBusMessageIter names;
                dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &names);
                for (int n = in.byte() % 5; n > 0; --n) {
                    const uint8_t pick = in.byte();
                    // A set high bit picks an interface name (for InterfacesRemoved), otherwise a
                    // property key (for invalidated properties). Either list may receive either
                    // kind.
                    const char* name = pick & 0x80 ? kInterfaces[pick % 4] : kKeys[pick % kKeyCount];
                    build.touchedAdapter |= std::strcmp(name, kAdapter) == 0;
                    dbus_message_iter_append_basic(&names, DBUS_TYPE_STRING, &name);
                }
                dbus_message_iter_close_container(&it, &names);
            } else {
                build.value(&it, build.maybeSwap(type), "", 0);
            }
        }
        bus.send(message);
    }
}

// What the input added goes, so the next input meets the same central.
void reset(const Builder& build, Bus& bus)
{
    // Each recorded path loses its Device1 interface. If an adapter was named, every path except
    // hci0 also loses Adapter1.
    for (const std::string& path : build.paths) {
        DBusMessage* message = bus.signal("/", kObjectManager, "InterfacesRemoved");
        DBusMessageIter it, names;
        dbus_message_iter_init_append(message, &it);
        const char* p = path.c_str();
        dbus_message_iter_append_basic(&it, DBUS_TYPE_OBJECT_PATH, &p);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &names);
        const char* device = kDevice;
        dbus_message_iter_append_basic(&names, DBUS_TYPE_STRING, &device);
        if (build.touchedAdapter && path != kPaths[0]) {
            const char* adapter = kAdapter;
            dbus_message_iter_append_basic(&names, DBUS_TYPE_STRING, &adapter);
        }
        dbus_message_iter_close_container(&it, &names);
        bus.send(message);
    }
    // hci0 is announced again as a powered adapter, whatever the input made of its state.
    if (build.touchedAdapter) {
        DBusMessage* message = bus.signal("/", kObjectManager, "InterfacesAdded");
        DBusMessageIter it;
        dbus_message_iter_init_append(message, &it);
        const char* p = kPaths[0];
        dbus_message_iter_append_basic(&it, DBUS_TYPE_OBJECT_PATH, &p);
        appendPoweredAdapter(&it);
        bus.send(message);
    }
}

// The marker's PropertiesChanged follows the input's signals on the same connection. Once the
// central reports it, the signals sent before it have been handled.
void sendMarker(Bus& bus)
{
    DBusMessage* message = bus.signal(kMarkerPath, kProperties, "PropertiesChanged");
    DBusMessageIter it, changed, invalidated;
    dbus_message_iter_init_append(message, &it);
    const char* device = kDevice;
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &device);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &changed);
    const char* address = kMarkerAddress.c_str();
    appendProperty(&changed, "Address", DBUS_TYPE_STRING, "s", &address);
    const dbus_int16_t rssi = -40;
    appendProperty(&changed, "RSSI", DBUS_TYPE_INT16, "n", &rssi);
    dbus_message_iter_close_container(&it, &changed);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &invalidated);
    dbus_message_iter_close_container(&it, &invalidated);
    bus.send(message);
}

} // namespace

// Qt's bus threads allocate for every signal: with ASan's default 256 MB
// quarantine nearly every allocation lands on a fresh page.
extern "C" const char* __asan_default_options()
{
    // Ten frames per allocation stack are kept for reports.
    return "quarantine_size_mb=16:malloc_context_size=10";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // `endWorld` is registered once the World exists. It deletes only the central.
    if (!world) {
        world = new World;
        std::atexit(endWorld);
    }
    // Inputs over 4096 bytes are skipped. At most 16 signals are read from any input.
    if (size > 4096)
        return 0;
    Reader in{data, size};
    Builder build(in);
    sendInput(build, in, world->bus);
    reset(build, world->bus);
    // An adapter brought back is scanned on again before the marker is read.
    const int markers = world->listener.markers;
    sendMarker(world->bus);
    // A hang in the central shows up as no marker within 20 s, and then the run aborts.
    if (!world->bus.serveUntil(world->listener, [&] { return world->listener.markers > markers; }))
        std::abort();
    return 0;
}
