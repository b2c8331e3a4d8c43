/*
 * Replaces secrets with "***" before they reach a log. Single values are discarded whole. JSON is
 * copied and walked recursively, so every member whose name matches a key is replaced at any
 * depth. JSON text is parsed first and written back on one line.
 */
#include "common/SecretMask.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstring>
#include <memory>

const char* const SecretMask::kMask = "***";

// The secret's content is ignored, so its length cannot show up in the log either.
std::string SecretMask::mask(const std::string&)
{
    return kMask;
}

QString SecretMask::mask(const QString&)
{
    return QString::fromLatin1(kMask);
}

std::string SecretMask::mask(const char*)
{
    return kMask;
}

namespace
{

bool isSecretKey(const std::string& name, std::initializer_list<const char*> keys)
{
    for (const char* k : keys) {
        if (name == k)
            return true;
    }
    return false;
}

void maskInPlace(Json::Value& value, std::initializer_list<const char*> keys)
{
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            // A matching member is replaced whole, even when it holds an object or an array, and
            // nothing inside it is visited.
            if (isSecretKey(name, keys))
                value[name] = SecretMask::kMask;
            else
                maskInPlace(value[name], keys);
        }
    } else if (value.isArray()) {
        for (Json::Value& element : value)
            maskInPlace(element, keys);
    }
}

} // namespace

Json::Value SecretMask::maskJson(const Json::Value& value, std::initializer_list<const char*> keys)
{
    Json::Value copy = value;
    maskInPlace(copy, keys);
    return copy;
}

std::string SecretMask::maskJsonText(const std::string& text, std::initializer_list<const char*> keys)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // Text that does not parse is logged as "***" alone, since no member can be masked inside it.
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
        return kMask;
    Json::StreamWriterBuilder writer;
    // Empty indentation writes the JSON compactly, e.g. {"pin":"1234"} with key "pin" comes back
    // as {"pin":"***"}.
    writer["indentation"] = "";
    return Json::writeString(writer, maskJson(root, keys));
}
