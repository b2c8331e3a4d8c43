#pragma once

// Tags a crypto-provider request; the provider hands it back unchanged with the
// result so that a box knows which step the result continues.
enum CallbackStates : int {
    CALLBACK_NONE = 0, // also: server, MAC of its challenge (certificate boxes)
    CALLBACK_CLIENT_AUTH_VERIFY = 1, // client: MAC for clientAuthVerify
    CALLBACK_SERVER_AUTH_VERIFY = 2, // server: MAC for serverAuthVerify
    CALLBACK_PERFORM_REQUEST_AUTH = 3, // client: messageAuth of the perform request
    CALLBACK_PERFORM_REPLY_AUTH = 4, // server: messageAuth of the perform reply
    CALLBACK_CHECK_CLIENT_AUTH_VERIFY = 5, // server: check of a received clientAuthVerify
    CALLBACK_CHECK_SERVER_AUTH_VERIFY = 6, // client: check of a received serverAuthVerify
    CALLBACK_CHECK_SERVER_CHALLENGE_AUTH = 7, // client: check of the negotiation's messageAuth
    CALLBACK_CHECK_CLIENT_AUTH = 8, // server: check of the client's messageAuth
    CALLBACK_CHECK_SERVER_AUTH = 9, // client: check of the server's messageAuth
};
