#include "settings/PortFile.h"

#include <gtest/gtest.h>

#include "accounts/AccountsTestSupport.h"

namespace zul {
using namespace zul::settings;
namespace {

struct PortCase {
  const char* name;
  const char* file;  // nullptr: no port.txt
  std::optional<int> port;
  std::optional<QString> caption;
  std::optional<QString> title;
  std::optional<QString> status;
};

class PortFileTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortFileTest, AppliesWhatCanBeRead) {
  QTemporaryDir dir;
  const PortCase& c = GetParam();
  if (c.file) testing::WriteAll(dir.filePath("port.txt"), c.file);
  const PortSettings s = LoadPortSettings(dir.path());
  EXPECT_EQ(s.Port, c.port);
  EXPECT_EQ(s.Caption, c.caption);
  EXPECT_EQ(s.Title, c.title);
  EXPECT_EQ(s.StatusPanel, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortFileTest,
    ::testing::Values(
        PortCase{"Missing", nullptr, 25002, QString("ZUL Free Server 2.0"), std::nullopt, std::nullopt},
        PortCase{"PortAndCaptionCrLf", "25010\r\nMy Server\r\n", 25010, QString("My Server"),
                 QString("My Server"), QString("25010")},
        PortCase{"PortAndCaptionLf", "4000\nCaption", 4000, QString("Caption"), QString("Caption"),
                 QString("4000")},
        PortCase{"NoSecondLine", "25010\r\n", 25010, std::nullopt, std::nullopt, std::nullopt},
        PortCase{"PortNotANumber", "port\r\nCaption\r\n", std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt},
        PortCase{"PortOutOfRange", "70000\r\nCaption\r\n", std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt},
        PortCase{"Empty", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zul
