// The common ground of the client's tests: a clean seam, record and settings before each
// test, and the check that no socket and no heap block outlives it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fetch/fetch.h"

// Sets up a known state and checks at the end that everything taken was given back.
class FetchFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  int32_t heapBlocksBefore = 0;
  int32_t socketsBefore = 0;
};

// What one FetchUrl call left.
struct FetchOutcome {
  int32_t result;
  bool bodyGiven;    // out was written
  std::string body;  // the bytes before the terminator (result of them), when given
  bool terminated;   // the block held a NUL at position result
};

// Fetches url through FetchUrl, keeping the body and releasing its block.
FetchOutcome FetchToString(const std::string& url);

// A URL on 127.0.0.1 at port with path ("/x").
std::string LoopbackUrl(uint16_t port, const std::string& path);

// Sets the record to values no path writes, so a test sees which fields a failure wrote.
void MarkRecord();
const int32_t MarkedDetail = -777;
const FetchErrorCode MarkedCode = FetchErrorCode::NetworkError;

// The record as text, for readable failures.
std::string RecordText();
