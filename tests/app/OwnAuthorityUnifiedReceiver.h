#pragma once

#include "FakeUnifiedReceiver.h"
#include "fixtures/TestPki.h"

#include <string>

// A unified fake receiver whose certificate chains to an authority of its
// own (ca.certPath), which the sender trusts only when told; listening from
// construction (`started`). The certificate is valid from notBefore to
// notAfter seconds from now.
struct OwnAuthorityUnifiedReceiver
{
    explicit OwnAuthorityUnifiedReceiver(const std::string& at, long notBefore = -3600, long notAfter = 24 * 3600)
        : address(at), leaf(pki.createLeaf(ca, "room-receiver", notBefore, notAfter)), receiver(options())
    {
    }

    fakeunified::Options options() const
    {
        fakeunified::Options o;
        o.address = address;
        o.certPath = leaf.certPath;
        o.keyPath = leaf.keyPath;
        return o;
    }

    std::string address;
    TestPki pki;
    TestPki::Identity ca = pki.createCa("Room Receiver CA");
    TestPki::Identity leaf;
    fakeunified::FakeUnifiedReceiver receiver;
    bool started = receiver.Start();
};
