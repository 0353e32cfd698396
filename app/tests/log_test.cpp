#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/log.h"

namespace {

std::string ClipboardText() {
  EXPECT_TRUE(OpenClipboard(nullptr));
  std::string text;
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    const char* bytes = static_cast<const char*>(GlobalLock(data));
    text.assign(bytes, strnlen(bytes, GlobalSize(data)));
    EXPECT_EQ(GlobalSize(data), text.size() + 1);  // exactly the log and its zero
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearLog(); }
};

TEST_F(LogTest, LineForms) {
  AppendLog("GraphBuilding for file <%s> ok.", "a.wav");
  Trace("Graph signaled event. EventCode:%lx, Param1:%lx, Param2:%lx", static_cast<LONG>(1), static_cast<LONG>(0),
        static_cast<LONG>(-1));
  Trace("CheckCommandLine:<%s>", "100%s done.mp3");  // a percent sign in a name stays as it is
  EXPECT_EQ(LogText(),
            "MIVO: GraphBuilding for file <a.wav> ok.\r\n"
            "MIVO: > Graph signaled event. EventCode:1, Param1:0, Param2:ffffffff\r\n"
            "MIVO: > CheckCommandLine:<100%s done.mp3>\r\n");
}

TEST_F(LogTest, FullLogDropsWholeLinesOnly) {
  // 655 lines of 100 bytes bring the log to 65,500.
  std::string text(92, 'x');
  for (int i = 0; i < 655; ++i) AppendLog("%s", text.c_str());
  ASSERT_EQ(LogText().size(), 65500u);
  AppendLog("%s", std::string(32, 'y').c_str());  // 40 bytes: would reach 65,540
  EXPECT_EQ(LogText().size(), 65500u);
  AppendLog("%s", std::string(22, 'z').c_str());  // 30 bytes: 65,530 fits
  EXPECT_EQ(LogText().size(), 65530u);
  EXPECT_EQ(LogText().substr(65500), "MIVO: " + std::string(22, 'z') + "\r\n");
}

TEST_F(LogTest, OverlongTextIsCutKeepingTheLineEnd) {
  Trace("%s", std::string(2000, 'q').c_str());
  std::string log = LogText();
  EXPECT_EQ(log.size(), static_cast<size_t>(kLogLineSize - 1));
  EXPECT_EQ(log.substr(0, 8), "MIVO: > ");
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");

  // A path too long for the line loses its middle; the line keeps its beginning and its ending.
  for (const char* form : {"GraphBuilding for file <%s> ok.", "GraphBuilding for file <%s> failed !"}) {
    ClearLog();
    const std::string path = "/media/" + std::string(150, 'a') + "/" + std::string(150, 'b') + "/clip.avi";
    AppendLog(form, path.c_str());
    log = LogText();
    const std::string ending = "clip.avi" + std::string(strstr(form, "> ")) + "\r\n";
    EXPECT_EQ(log.size(), static_cast<size_t>(kLogLineSize - 1));
    EXPECT_EQ(log.substr(0, 37), "MIVO: GraphBuilding for file </media/");
    EXPECT_EQ(log.substr(log.size() - ending.size()), ending) << log;
    EXPECT_NE(log.find("aaa...bbb"), std::string::npos) << log;
  }
}

TEST_F(LogTest, ClipboardCopyKeepsTheLog) {
  CopyLogToClipboard(nullptr);
  EXPECT_EQ(ClipboardText(), "");  // an empty log copies one zero byte
  AppendLog("Application started");
  CopyLogToClipboard(nullptr);
  EXPECT_EQ(ClipboardText(), "MIVO: Application started\r\n");
  CopyLogToClipboard(nullptr);
  EXPECT_EQ(ClipboardText(), "MIVO: Application started\r\n");
  EXPECT_EQ(LogText(), "MIVO: Application started\r\n");
}

}  // namespace
