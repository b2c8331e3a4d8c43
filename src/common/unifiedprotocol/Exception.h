#pragma once

#include <exception>
#include <string>

namespace unifiedprotocol
{

// Root of the library's exceptions. Keeps the bare message (what()) and a
// full text built once at construction: message, ".", " [file::function:line]".
// file and function are referenced, not copied: pass __FILE__ and __func__.
class Exception : public std::exception
{
public:
    Exception(const std::string& message, const char* file, const char* function, int line);
    ~Exception() override;

    const char* what() const noexcept override;
    virtual const std::string& getMessageText() const;
    virtual const std::string& getErrorMessage() const;

    const char* getFile() const { return m_file; }
    const char* getFunction() const { return m_function; }
    int getLine() const { return m_line; }

    static std::string buildErrorMessage(const std::string& message, const char* file, const char* function, int line);

private:
    std::string m_message;
    std::string m_errorMessage;
    const char* m_file;
    const char* m_function;
    int m_line;
};

} // namespace unifiedprotocol
