#pragma once

#include <string>
#include <vector>

// Short passcodes, drawn at random or derived from a session key and a counter.
// In counter mode the same key and counter always give the same passcode, so
// two peers holding the key derive the same codes.
class PasscodeGenerator
{
public:
    enum Mode : int { MODE_RANDOM = 0, MODE_COUNTER = 1 };
    enum Space : int { SPACE_ALPHANUMERIC = 0, SPACE_NUMERIC = 1 };

    static constexpr int COUNTER_MODE_LENGTH = 4;
    static constexpr size_t SESSION_KEY_LENGTH = 32;
    static constexpr size_t BLOCK_LENGTH = 16;

    PasscodeGenerator(Mode mode, Space space, int passcodeLength);
    ~PasscodeGenerator();

    // The first 32 bytes are the counter mode's AES-256 key; a shorter key
    // makes counter mode answer "ERROR".
    void setSessionKey(std::string key);
    void setCounter(int counter) { _counter = counter; }
    int getCounter() const { return _counter; }
    int getPasscodeLength() const { return _passcodeLength; }
    // "ERROR" when no passcode can be made.
    std::string getNextPasscode();
    // AES-256 of a block holding the counter big-endian in its last four bytes,
    // under the session key; empty without a usable key.
    std::vector<unsigned char> encryptBlock(unsigned int counter) const;

private:
    std::string _sessionKey;
    Mode _mode;
    Space _space;
    int _counter = 0;
    int _passcodeLength;
};
