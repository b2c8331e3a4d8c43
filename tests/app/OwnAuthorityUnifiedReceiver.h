#pragma once

#include "FakeUnifiedReceiver.h"
#include "fixtures/TestPki.h"

#include <string>

// A unified fake receiver whose certificate chains to an authority of its
// own (ca.certPath), which the sender trusts only when told; listening from
// construction (`started`).
struct OwnAuthorityUnifiedReceiver
{
    explicit OwnAuthorityUnifiedReceiver(const std::string& at) : address(at), receiver(options()) { }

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
    TestPki::Identity leaf = pki.createLeaf(ca, "room-receiver");
    fakeunified::FakeUnifiedReceiver receiver;
    bool started = receiver.Start();
};
