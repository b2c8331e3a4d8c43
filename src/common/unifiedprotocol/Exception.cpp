/*
 * Builds the full error text once in the constructor and returns stored strings from the
 * accessors. The pointer from what() therefore stays valid as long as the exception object.
 */
#include "common/unifiedprotocol/Exception.h"

namespace unifiedprotocol
{

Exception::Exception(const std::string& message, const char* file, const char* function, int line)
    : m_message(message), m_errorMessage(buildErrorMessage(message, file, function, line)), m_file(file),
      m_function(function), m_line(line)
{
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept
{
    return m_message.c_str();
}

const std::string& Exception::getMessageText() const
{
    return m_message;
}

const std::string& Exception::getErrorMessage() const
{
    return m_errorMessage;
}

std::string Exception::buildErrorMessage(const std::string& message, const char* file, const char* function, int line)
{
    std::string text = message;
    // A full stop is added unless the message already ends in one; an empty message becomes ".".
    if (text.empty() || text.back() != '.')
        text += '.';
    if (file && function && line > 0) {
        text += " [";
        text += file;
        text += "::";
        text += function;
        text += ':';
        text += std::to_string(line);
        text += ']';
    }
    return text;
}

} // namespace unifiedprotocol
