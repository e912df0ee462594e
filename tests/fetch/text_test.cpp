// Reading numbers out of header and host texts: the "%d" form with saturation, and ports.
#include <gtest/gtest.h>

#include "fetch/text.h"

namespace {

struct DecimalCase {
  const char* text;
  // When false, value is ignored and the test expects the output to be left untouched.
  bool read;
  int32_t value;
};

TEST(DecimalTest, ReadsAsPercentDWithSaturation) {
  // 4294967496 is 2^32 + 200, so arithmetic that wrapped at 32 bits would give 200 where INT32_MAX
  // is expected.
  const DecimalCase cases[] = {
      {"200", true, 200},
      {"  \t\r\n\v\f42x", true, 42},
      {"+7", true, 7},
      {"-7", true, -7},
      {"007", true, 7},
      {"", false, 0},
      {"abc", false, 0},
      {"-", false, 0},
      {"+ 1", false, 0},
      {"--1", false, 0},
      {"2147483647", true, INT32_MAX},
      {"2147483648", true, INT32_MAX},
      {"99999999999999999999", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"-2147483649", true, INT32_MIN},
      {"-99999999999999999999", true, INT32_MIN},
      {"4294967496", true, INT32_MAX},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A preset that no row expects, so a failed read that stored 0 would show up.
    int32_t value = 12345;
    EXPECT_EQ(ReadDecimal(c.text, &value), c.read);
    EXPECT_EQ(value, c.read ? c.value : 12345);
  }
}

struct PortCase {
  const char* text;
  uint16_t port;
};

TEST(DecimalTest, PortKeepsTheLowSixteenBits) {
  // Ports wrap modulo 65536 where ReadDecimal clamps: 65616 - 65536 is 80, and -1 becomes 65535.
  // Clamping 2^64 + 8080 to a 64-bit maximum would give 65535, not 8080. Text without a leading
  // number gives 0, the same as "65536".
  const PortCase exact[] = {
      {"81", 81},
      {"", 0},
      {"abc", 0},
      {" 82", 82},
      {"81x", 81},
      {"1:2", 1},
      {"65616", 80},
      {"-1", 65535},
      {"+443", 443},
      {"65535", 65535},
      {"65536", 0},
      {"4295032912", 80},              // 2^32 + 65616
      {"18446744073709559696", 8080},  // 2^64 + 8080: far past any integer type
      {"99999999999999999999", 65535},
  };
  for (const PortCase& c : exact) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadPortNumber(c.text), c.port);
  }
}

}  // namespace
