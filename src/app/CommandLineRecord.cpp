#include "app/CommandLineRecord.h"

#include <cstring>

namespace
{
template <size_t N> void copyText(char (&field)[N], const QByteArray& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.constData(), std::min<size_t>(N - 1, size_t(text.size())));
}

template <size_t N> void appendText(char (&field)[N], const QByteArray& text)
{
    const size_t used = strnlen(field, N - 1);
    std::memcpy(field + used, text.constData(), std::min<size_t>(N - 1 - used, size_t(text.size())));
}

template <size_t N> void terminate(char (&field)[N])
{
    field[N - 1] = 0;
}

bool is(const QString& argument, const char* word)
{
    return argument.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool parseAutoTesting(const QStringList& args, CommandLineRecord& record)
{
    record = CommandLineRecord();
    if (args.isEmpty())
        return false;
    if (is(args[0], "START"))
        record.commandType = CommandLineRecord::FULL_SCREEN;
    else if (is(args[0], "CLOSE"))
        record.commandType = CommandLineRecord::DISCONNECT_ALL;
    else
        return false;
    if (args.size() > 1)
        copyText(record.autoTesting, args[1].toUtf8());
    if (args.size() > 2)
        copyText(record.ip, args[2].toUtf8());
    if (args.size() > 3)
        copyText(record.loginCode, args[3].toUtf8());
    if (args.size() > 4)
        copyText(record.filePath, args[4].toUtf8());
    return true;
}

int32_t parseNormal(const QStringList& args, CommandLineRecord& record)
{
    record = CommandLineRecord();
    if (args.isEmpty())
        return CommandLineRecord::NONE;
    const std::pair<const char*, int32_t> commands[] = {
        {"-L", CommandLineRecord::LOGIN},         {"-P", CommandLineRecord::PAUSE_RESUME},
        {"-V", CommandLineRecord::VERSION},       {"-F", CommandLineRecord::FULL_SCREEN},
        {"-S", CommandLineRecord::STOP},          {"-X", CommandLineRecord::DISCONNECT_ALL},
        {"-O", CommandLineRecord::DISCONNECT}};
    int32_t type = CommandLineRecord::NONE;
    for (const auto& command : commands)
        if (is(args[0], command.first))
            type = command.second;
    for (int i = 1; i < args.size(); ++i)
    {
        const QString& arg = args[i];
        if (!arg.startsWith(QLatin1Char('-')))
            continue;
        const bool hasValue = i + 1 < args.size();
        if (is(arg, "-N") && hasValue)
            appendText(record.userName, args[++i].toUtf8());
        else if (is(arg, "-C") && hasValue)
            appendText(record.loginCode, args[++i].toUtf8());
        else if (is(arg, "-Q") && hasValue && type == CommandLineRecord::FULL_SCREEN)
        {
            const int quarter = args[++i].toInt();
            if (quarter >= 1 && quarter <= 4)
                type = CommandLineRecord::FULL_SCREEN + quarter;
        }
        else if (is(arg, "-IP") && hasValue)
            copyText(record.ip, args[++i].toUtf8());
        else if (is(arg, "-FILE") && hasValue)
            copyText(record.filePath, args[++i].toUtf8());
        else if (is(arg, "-H"))
            record.functionOptions |= 1;
        else if (is(arg, "-AUDIO"))
            record.functionOptions |= 2;
        else if (is(arg, "-ALL"))
            record.functionOptions |= 4;
        else if (is(arg, "-UOIP"))
            record.functionOptions |= 8;
        else if (is(arg, "-WS"))
            record.functionOptions |= 16;
    }
    record.commandType = type;
    return type;
}
} // namespace

CommandLineRecord::CommandLineRecord()
{
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

QByteArray CommandLineRecord::toBytes() const
{
    return QByteArray(reinterpret_cast<const char*>(this), kSize);
}

bool CommandLineRecord::fromBytes(const QByteArray& bytes, CommandLineRecord& record)
{
    if (bytes.size() != kSize)
        return false;
    std::memcpy(static_cast<void*>(&record), bytes.constData(), kSize);
    terminate(record.autoTesting);
    terminate(record.ip);
    terminate(record.userName);
    terminate(record.loginCode);
    terminate(record.filePath);
    return true;
}

bool CommandLineRecord::parse(const QStringList& arguments, CommandLineRecord& record, bool& autoTesting)
{
    autoTesting = false;
    if (arguments.isEmpty())
        return false;
    if (parseNormal(arguments, record) != NONE)
        return true;
    if (parseAutoTesting(arguments, record))
    {
        autoTesting = true;
        return true;
    }
    // The normal syntax counts as parsed even without a command, but carries
    // nothing out; hand nothing over for it.
    record = CommandLineRecord();
    return false;
}
