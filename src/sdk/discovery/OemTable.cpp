/*
 * Keeps the process-wide OEM table as a shared_ptr behind a mutex. Readers take a snapshot through
 * Current, while SetCurrent swaps in a whole new table. BuiltIn gives the default rows, Parse
 * builds rows from setting text and reports the first bad item, and Apply looks up one OEM and
 * product code in a table.
 */
#include "sdk/discovery/OemTable.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace Reflexon2
{
namespace
{
// OEM codes are one announced byte; the vendor of OEM n is the receiver
// vendor's own id plus 16·n, the form the receiver-type table uses.
constexpr unsigned int kReceiverVendor = 0x20000000;
constexpr int kFirstOem = 1;
constexpr int kLastOem = 127;

std::mutex& currentLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const OemTable>& currentTable()
{
    // The table is built from BuiltIn on first use, inside the function, so it exists before any
    // caller reads it.
    static std::shared_ptr<const OemTable> table = std::make_shared<const OemTable>(OemTable::BuiltIn());
    return table;
}

bool readNumber(const std::string& text, unsigned long max, unsigned long& value)
{
    // A leading sign is rejected up front, because strtoul would accept "-1" and wrap it to a huge
    // value.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 reads "0x50" as hexadecimal and "80" as decimal, but also reads a leading zero as
    // octal, so "010" gives 8.
    value = std::strtoul(text.c_str(), &end, 0);
    // The whole text must be consumed, so "5x" or an empty value after '=' fails.
    return errno == 0 && end && *end == '\0' && value <= max;
}

bool readPair(const std::string& item, unsigned long maxKey, unsigned long& key, unsigned long& value)
{
    const size_t eq = item.find('=');
    return eq != std::string::npos && readNumber(item.substr(0, eq), maxKey, key) &&
        readNumber(item.substr(eq + 1), 0xFFFFFFFFul, value);
}
} // namespace

OemTable OemTable::BuiltIn()
{
    // For example, vendor(5) is 0x20000000 + 80 = 0x20000050, as in the header's example.
    auto vendor = [](int oem) { return kReceiverVendor + 16u * static_cast<unsigned int>(oem); };
    return OemTable({
        {3, vendor(3), {}},
        {5, vendor(5), {{1, 0x9120}, {2, 0x9610}, {3, 0x8880}}},
        {9, vendor(9), {}},
        {10, vendor(10), {}},
        {14, vendor(14), {}},
    });
}

bool OemTable::Parse(const std::string& text, OemTable& table, std::string& error)
{
    std::vector<Row> rows;
    std::istringstream rowTexts(text);
    std::string rowText;
    // Empty or whitespace-only rows, such as one after a trailing ';', are skipped. Empty text
    // therefore parses to a table that names no OEM.
    while (std::getline(rowTexts, rowText, ';')) {
        std::istringstream items(rowText);
        std::string item;
        if (!(items >> item))
            continue;
        Row row;
        unsigned long oem = 0, vendorId = 0;
        // readPair caps the code at 127, and this check also rejects 0.
        if (!readPair(item, kLastOem, oem, vendorId) || oem < kFirstOem) {
            error = "\"" + item + "\" is no OEM code 1-127 with a vendor id (oem=vendor)";
            return false;
        }
        // A repeated OEM code is an error. Repeated product codes are accepted, and Apply uses the
        // first of them.
        for (const Row& earlier : rows) {
            if (earlier.oem == static_cast<int>(oem)) {
                error = "OEM code " + std::to_string(oem) + " has two rows";
                return false;
            }
        }
        row.oem = static_cast<int>(oem);
        row.vendorId = static_cast<unsigned int>(vendorId);
        while (items >> item) {
            unsigned long product = 0, productId = 0;
            if (!readPair(item, 127, product, productId)) {
                error = "\"" + item + "\" is no product code 0-127 with a product id (product=id)";
                return false;
            }
            row.products.emplace_back(static_cast<int>(product), static_cast<unsigned int>(productId));
        }
        rows.push_back(std::move(row));
    }
    // The output is written only here, after every row has been read, so a failure leaves it
    // untouched.
    table = OemTable(std::move(rows));
    return true;
}

void OemTable::SetCurrent(OemTable table)
{
    // The new table is allocated before the lock is taken, so the locked section is only the
    // pointer swap.
    auto next = std::make_shared<const OemTable>(std::move(table));
    std::lock_guard<std::mutex> lock(currentLock());
    currentTable() = std::move(next);
}

std::shared_ptr<const OemTable> OemTable::Current()
{
    std::lock_guard<std::mutex> lock(currentLock());
    // The caller gets its own shared_ptr, so a table it holds stays alive and unchanged after a
    // later SetCurrent.
    return currentTable();
}

void OemTable::Apply(int oem, int product, unsigned int& vendorId, unsigned int& productId) const
{
    // Only the first row with the OEM code is used. If none of its products match, productId keeps
    // the announced value, while vendorId is still replaced.
    for (const Row& row : m_rows) {
        if (row.oem != oem)
            continue;
        vendorId = row.vendorId;
        for (const auto& entry : row.products) {
            if (entry.first == product) {
                productId = entry.second;
                break;
            }
        }
        return;
    }
}

} // namespace Reflexon2
