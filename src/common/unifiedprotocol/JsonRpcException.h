#pragma once

#include "common/unifiedprotocol/Exception.h"

namespace unifiedprotocol
{

// A JSON-RPC message could not be read or written. Its base message reads
// "code<code> : <table text>[ :: <detail>]"; getMessage() is the table text
// alone (or the bare message of the code-less form).
class JsonRpcException : public Exception
{
public:
    JsonRpcException(int code, const char* file, const char* function, int line);
    JsonRpcException(int code, const std::string& detail, const char* file, const char* function, int line);
    JsonRpcException(const std::string& message, const char* file, const char* function, int line);
    ~JsonRpcException() override;

    int getCode() const { return m_code; }
    const std::string& getMessage() const { return m_rpcMessage; }

    static std::string buildError(int code, std::string text);

private:
    int m_code;
    std::string m_rpcMessage;
};

} // namespace unifiedprotocol
