#pragma once

#include "unifiedprotocol/crypto/CryptoProvider.h"

#include <memory>
#include <string>

namespace unifiedprotocol
{
class Platform;
}

class HMACTool;
class Signer;
class Verifier;

// A CryptoProvider on certificate, key and shared-secret material from files
// and strings. Every result reaches the listener before the request returns,
// on the caller's thread.
class SynchronousCryptoProvider : public CryptoProvider
{
public:
    // Paths may be empty: the provider is then invalid but still signs MACs
    // with a given key (the PIN method uses nothing else). Certificate and
    // key failures are logged through `platform` when there is one.
    SynchronousCryptoProvider(std::string caCertPath, std::string privateKeyPath, std::string certPath,
                              std::string sharedSecret, unifiedprotocol::Platform* platform = nullptr);
    ~SynchronousCryptoProvider() override;
    SynchronousCryptoProvider(const SynchronousCryptoProvider&) = delete;
    SynchronousCryptoProvider& operator=(const SynchronousCryptoProvider&) = delete;

    bool isValid() override;
    std::string getCertificate() override;
    std::string getCaCert() override;
    void stopRecordingIncomingData() override;
    std::string getRecordedIncomingData() override;
    void stopRecordingOutgoingData() override;
    std::string getRecordedOutgoingData() override;
    void hmacSign(unsigned char* data, int length, CallbackStates state) override;
    void hmacSignWithKey(std::string key, unsigned char* data, int length, CallbackStates state) override;
    void ecdsaSign(unsigned char* data, int length, CallbackStates state) override;
    std::string getSharedSecret() override;
    void getVerifySessionKey(const unsigned char* a, const unsigned char* b, CallbackStates state) override;
    bool ecdsaVerifyLoadCertFromMemory(const char* pem) override;
    void setListener(CryptoProviderListener* listener) override;

protected:
    CryptoProviderListener* listener() const { return m_listener; }

private:
    std::string macWithKey(const std::string& key, const unsigned char* data, int length);

    bool m_valid = false;
    std::string m_caCertPath;
    std::string m_privateKeyPath;
    std::string m_certPath;
    std::string m_sharedSecret;
    std::string m_caCert;
    std::unique_ptr<Signer> m_signer;
    std::unique_ptr<Verifier> m_verifier;
    std::unique_ptr<HMACTool> m_hmac;
    CryptoProviderListener* m_listener = nullptr;
};
