#pragma once

#include "common/unifiedprotocol/Exception.h"

namespace unifiedprotocol
{

// A request identifier was read as a kind it does not hold.
class JsonRpcIdConversionError : public Exception
{
public:
    JsonRpcIdConversionError(const std::string& from, const std::string& to, const char* file, const char* function,
                             int line);
    ~JsonRpcIdConversionError() override;

    const std::string& getFrom() const { return m_from; }
    const std::string& getTo() const { return m_to; }

    static std::string buildErrorMessage(const std::string& from, const std::string& to);

private:
    std::string m_from;
    std::string m_to;
};

} // namespace unifiedprotocol
