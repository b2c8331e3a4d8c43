#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The SOAP side of the renderer actions: one table row per action of the
// three AV services (names, argument names, order and types), the request
// body and head, and the decoding of an answer into typed values.

enum DMRCP_ArgType { DMRCP_UI4, DMRCP_I4, DMRCP_UI2, DMRCP_I2, DMRCP_BOOLEAN, DMRCP_STRING };

struct DMRCP_Argument
{
    const char* name;
    DMRCP_ArgType type;
};

struct DMRCP_ActionInfo
{
    const char* service; // "AVTransport", "ConnectionManager" or "RenderingControl"
    const char* name;
    std::vector<DMRCP_Argument> inputs;
    std::vector<DMRCP_Argument> outputs;
};

// One argument or output. Numbers travel in `number`; strings in `text`,
// with `present` false for an absent (empty) string output.
struct DMRCP_Value
{
    int64_t number = 0;
    std::string text;
    bool present = false;

    static DMRCP_Value Number(int64_t n)
    {
        DMRCP_Value v;
        v.number = n;
        v.present = true;
        return v;
    }
    static DMRCP_Value Text(const std::string& t)
    {
        DMRCP_Value v;
        v.text = t;
        v.present = true;
        return v;
    }
};

// Error codes of an answer besides 0 and the UPnP error code of a fault.
constexpr int DMRCP_ERROR_NO_ANSWER = -1;
constexpr int DMRCP_ERROR_BAD_ANSWER = -2;
constexpr int DMRCP_ERROR_FAULT_UNREADABLE = 500;

// The User-Agent of every request.
extern const char DMRCP_PLATFORM[];

const std::vector<DMRCP_ActionInfo>& DMRCP_ActionTable();
const DMRCP_ActionInfo* DMRCP_FindAction(const char* service, const char* action);

// The SOAP envelope of one request; string inputs are escaped, numbers
// encoded by their types. `inputs` holds one value per input, in order.
std::string DMRCP_BuildBody(const DMRCP_ActionInfo& action, const char* serviceType,
                            const std::vector<DMRCP_Value>& inputs);
std::string DMRCP_BuildHead(const std::string& path, const std::string& ip, int port, const char* serviceType,
                            const char* actionName, size_t bodyLength);

// Decodes the answer of a successful status. 0 with one value per output,
// or -2 (every output cleared) for an unreadable answer or a missing output.
int DMRCP_DecodeResponse(const DMRCP_ActionInfo& action, const char* body, int length,
                         std::vector<DMRCP_Value>& outputs);

// The UPnP errorCode of a fault body; 500 when it cannot be read.
int DMRCP_GetErrorCode(const char* body, int length);
