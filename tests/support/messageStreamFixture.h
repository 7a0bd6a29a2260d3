#pragma once
// For tests that send through the process's one message stream: a scratch
// folder for the socket, and the stream left as found (no transport,
// numbering from 1).

#include <gtest/gtest.h>

#include <string>

#include "messaging/messageStream.h"
#include "tests/support/tempFolder.h"

namespace testSupport {

class messageStreamTest : public ::testing::Test {
protected:
    void TearDown() override {
        messageStream.setTransport(nullptr);
        messageStream.resetSequence(1);
    }
    tempFolder dir{"vorn-stream-test"};
    std::string socketPath = dir.file("kelvat");
};

} // namespace testSupport
