/*
 * Tests the unifiedprotocol exception family: the base Exception's message and full text, the
 * fixed wording each module error builds from its arguments, and the getters that keep those
 * arguments. It also covers the JsonRpcException texts built from a code table. The full text is
 * the message plus a point and a bracketed location; the cases include messages already ending in
 * a point and incomplete locations.
 */
#include "common/unifiedprotocol/DependentModuleNotConfiguredError.h"
#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonRpcErrors.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/JsonRpcIdConversionError.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ModeratorAlreadyExistsError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "common/unifiedprotocol/PointerAttachedtoSourceError.h"
#include "common/unifiedprotocol/ResourceBufferError.h"
#include "common/unifiedprotocol/ResourceBufferingParametersError.h"

#include <gtest/gtest.h>

using namespace unifiedprotocol;

TEST(UnifiedException, FullTextAddsPointAndLocation)
{
    struct Case
    {
        std::string message;
        const char* file;
        const char* function;
        int line;
        std::string full;
    };
    const Case cases[] = {
        {"Moderator already exists", "f", "g", 12, "Moderator already exists. [f::g:12]"},
        {"ends with point.", "f", "g", 3, "ends with point. [f::g:3]"},
        {"", "f", "g", 1, ". [f::g:1]"},
        {"m", "f", "g", 0, "m."},
        {"m", "f", "g", -4, "m."},
        {"m", nullptr, "g", 5, "m."},
        {"m", "f", nullptr, 5, "m."},
    };
    for (const Case& c : cases) {
        const Exception e(c.message, c.file, c.function, c.line);
        EXPECT_EQ(c.full, e.getErrorMessage()) << c.message;
        // what() and getMessageText() give the message as passed, without the point or the
        // location.
        EXPECT_EQ(c.message, e.what());
        EXPECT_EQ(c.message, e.getMessageText());
    }
}

TEST(UnifiedException, ModuleErrorWordings)
{
    struct Case
    {
        std::string message;
        std::string expected;
    };
    char byte = 0;
    // Forms with an extra detail argument append it after a point, and an empty detail adds
    // nothing. A null buffer names the pointer and the size; a non-null one names only the size,
    // here the largest 32-bit unsigned value.
    const Case cases[] = {
        {DependentModuleNotConfiguredError(MODULE_POINTER, MODULE_COMPOSITOR, "f", "g", 1).what(),
         "Dependent module is not configured"},
        {DependentModuleNotConfiguredError(MODULE_POINTER, MODULE_COMPOSITOR, "d", "f", "g", 1).what(),
         "Dependent module is not configured. d"},
        {InvalidOperationError(MODULE_BASE, "close", "f", "g", 1).what(), "Invalid operation: close performed"},
        {InvalidParameterError(MODULE_BASE, "width", "-5", "f", "g", 1).what(),
         "Received wrong value for parameter: width, value: -5"},
        {InvalidParameterError(MODULE_BASE, "width", "-5", "x", "f", "g", 1).what(),
         "Received wrong value for parameter: width, value: -5. x"},
        {JsonError(MODULE_RESOURCE, "as given", "f", "g", 1).what(), "as given"},
        {ListenerNotConfiguredError(MODULE_BASE, "f", "g", 1).what(), "Listener is not configured for the module"},
        {ListenerNotConfiguredError(MODULE_BASE, "", "f", "g", 1).what(), "Listener is not configured for the module"},
        {ModeratorAlreadyExistsError(MODULE_MODERATION, "f", "g", 1).what(), "Moderator already exists"},
        {ParameterNotConfiguredError(MODULE_BASE, "sessionID", "f", "g", 1).what(),
         "Mandatory parameter: sessionID is not configured"},
        {PointerAttachedtoSourceError(MODULE_POINTER, "src1", "ptr2", "f", "g", 1).what(),
         "Pointer: ptr2 is attached to sharedSource: src1"},
        {ResourceBufferError(MODULE_RESOURCE, nullptr, 0, "f", "g", 1).what(),
         "Received Binary buffer with NULL pointer and size: 0"},
        {ResourceBufferError(MODULE_RESOURCE, &byte, 4294967295u, "f", "g", 1).what(),
         "Received Binary buffer with size: 4294967295"},
        {ResourceBufferingParametersError(MODULE_RESOURCE, 1, 2, 3, "f", "g", 1).what(),
         "Sender Maximum Segment Size: 1, Reciever Maximum Segment Size: 2, Maximum Allowed "
         "resource size: 3"},
        {JsonRpcIdConversionError("null", "int", "f", "g", 1).what(),
         "Inavlid json Rpc ID coversion from Id type: null to int"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.message);
}

TEST(UnifiedException, ModuleErrorKeepsArgumentsAndDetailsReachFullText)
{
    const InvalidParameterError e(MODULE_COMPOSITOR, "width", "-5", "x", "file.cpp", "fn", 7);
    EXPECT_EQ(MODULE_COMPOSITOR, e.getModule());
    EXPECT_EQ("width", e.getParameterName());
    EXPECT_EQ("-5", e.getValue());
    // The detail is already part of the message, and getErrorMessage() adds the point and the
    // location after it.
    EXPECT_EQ("Received wrong value for parameter: width, value: -5. x. [file.cpp::fn:7]", e.getErrorMessage());

    const DependentModuleNotConfiguredError d(MODULE_POINTER, MODULE_COMPOSITOR, "f", "g", 1);
    EXPECT_EQ(MODULE_POINTER, d.getModule());
    EXPECT_EQ(MODULE_COMPOSITOR, d.getDependentModule());

    // Caught through the base, the texts are the same.
    try {
        throw ModeratorAlreadyExistsError(MODULE_MODERATION, "f", "g", 12);
    } catch (const Exception& caught) {
        EXPECT_EQ("Moderator already exists. [f::g:12]", caught.getErrorMessage());
    }
}

TEST(UnifiedException, JsonRpcExceptionTexts)
{
    struct Case
    {
        JsonRpcException e;
        int code;
        std::string base;
        std::string message;
    };
    // what() is "code<code> : <table text>", plus " :: <detail>" when a detail is given. Code 0
    // drops the code part, and the string-only form is taken as it is with code 0. -32603 has no
    // table text, so what() ends after the colon and getMessage() is empty.
    const Case cases[] = {
        {JsonRpcException(-32600, "method is not set", "f", "g", 1), -32600,
         "code-32600 : The JSON sent is not a valid JSON-RPC Request object :: method is not set",
         "The JSON sent is not a valid JSON-RPC Request object"},
        {JsonRpcException(-32603, "f", "g", 1), -32603, "code-32603 : ", ""},
        {JsonRpcException(0, "x", "f", "g", 1), 0, " :: x", ""},
        {JsonRpcException(1, "f", "g", 1), 1, "code1 : ", ""},
        {JsonRpcException(-32700, "f", "g", 1), -32700, "code-32700 : The JSON-Object is not JSON-Valid",
         "The JSON-Object is not JSON-Valid"},
        {JsonRpcException(std::string("bare"), "f", "g", 1), 0, "bare", "bare"},
    };
    for (const Case& c : cases) {
        // getCode returns the code passed in, which is 0 for the string-only form.
        EXPECT_EQ(c.code, c.e.getCode());
        EXPECT_EQ(c.base, c.e.what());
        EXPECT_EQ(c.message, c.e.getMessage());
    }
    // This text ends in a blank, not a point, so a point is added before the location.
    EXPECT_EQ("code-32603 : . [f::g:1]", cases[1].e.getErrorMessage());
}

TEST(UnifiedException, JsonRpcErrorTable)
{
    EXPECT_EQ("The method being requested is not available on this server",
              JsonRpcErrors::getErrorMessage(JsonRpcErrors::ERROR_RPC_METHOD_NOT_FOUND));
    EXPECT_EQ("Invalid method parameters (invalid name and/or type) recognised",
              JsonRpcErrors::getErrorMessage(-32602));
    EXPECT_EQ("The JSON sent is not a valid JSON-RPC Notification object", JsonRpcErrors::getErrorMessage(-32604));
    EXPECT_EQ("The JSON sent is not a valid JSON-RPC Response object", JsonRpcErrors::getErrorMessage(-32605));
    // Codes without an entry give an empty text, and the table holds seven entries.
    EXPECT_EQ("", JsonRpcErrors::getErrorMessage(-32603));
    EXPECT_EQ("", JsonRpcErrors::getErrorMessage(1));
    EXPECT_EQ(7u, JsonRpcErrors::possibleErrors.size());
}
