// Fixtures of the tests that run Korvane.dll under Wine against the peer's
// simulated board on COM6.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>

#include "Korvane.h"
#include "console_screen.h"
#include "peer_line.h"

namespace korvane::wine {

using Clock = std::chrono::steady_clock;

inline std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A fresh board and an empty console; nothing connected.
class FreshBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        Disconnect();
        peer("reset");
        clearConsole();
    }
    void TearDown() override { Disconnect(); }
};

// A fresh board with the library connected to it through Connect().
class ConnectedTest : public FreshBoardTest {
protected:
    void SetUp() override {
        FreshBoardTest::SetUp();
        ASSERT_EQ(Connect(), 1) << consoleText();
    }
};

}  // namespace korvane::wine
