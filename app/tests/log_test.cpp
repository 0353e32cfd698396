#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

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

// Lines of exactly `bytes` bytes (prefix and CR LF included) of one writer, each numbered in its first characters.
void Fill(int (*writer)(const char*, ...), int lines, int bytes, char tag) {
  const int prefix = writer == Trace ? 8 : 6;
  for (int i = 0; i < lines; ++i) {
    char number[16];
    snprintf(number, sizeof number, "%c%05d", tag, i);
    writer("%s%s", number, std::string(static_cast<size_t>(bytes - prefix - 2 - 6), tag).c_str());
  }
}

std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line cut short";
    if (end == std::string::npos) break;
    lines.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST_F(LogTest, FullLogDropsWholeLinesAndSaysHowMany) {
  // 654 lines of 100 bytes bring the log to 65,400; the closing mark keeps 43 bytes of the last 135 free.
  Fill(AppendLog, 654, 100, 'x');
  ASSERT_EQ(LogText().size(), 65400u);
  AppendLog("%s", std::string(84, 'y').c_str());  // 92 bytes: the log and its mark would reach 65,535
  AppendLog("%s", std::string(83, 'z').c_str());  // 91 bytes fit
  const std::string log = LogText();
  EXPECT_EQ(log.substr(65400), "MIVO: " + std::string(83, 'z') + "\r\nMIVO: log full, 1 line left out\r\n");
  AppendLog("later");
  AppendLog("and later");
  EXPECT_EQ(LogText().substr(65491), "MIVO: log full, 3 lines left out\r\n");
  EXPECT_LT(LogText().size(), 65535u);
}

TEST_F(LogTest, TracedLinesStopAtThreeQuarters) {
  Fill(Trace, 491, 100, 't');  // 49,100 bytes
  Trace("%s", std::string(42, 't').c_str());  // 52 bytes would reach 49,152
  Trace("%s", std::string(41, 't').c_str());  // 51 fit
  AppendLog("%s", std::string(94, 'e').c_str());  // the user's lines go on
  const std::vector<std::string> lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 494u);
  EXPECT_EQ(lines[491], "MIVO: > " + std::string(41, 't'));
  EXPECT_EQ(lines[492], "MIVO: " + std::string(94, 'e'));
  EXPECT_EQ(lines[493], "MIVO: log full, 1 line left out");
}

// However full the log, a failure line stays: it takes the room of the oldest traced lines, then of the oldest
// other lines, then of the oldest failure lines.
TEST_F(LogTest, FailureLinesAreNeverLostWhileOtherLinesCanMakeRoom) {
  Fill(Trace, 480, 100, 't');
  Fill(AppendLog, 200, 80, 'e');     // 64,000 bytes
  Fill(AppendFailure, 700, 90, 'f');  // 63,000 bytes
  const std::vector<std::string> lines = Lines(LogText());
  std::vector<std::string> failures;
  int traces = 0, events = 0;
  for (const std::string& line : lines) {
    traces += line.compare(0, 8, "MIVO: > ") == 0;
    events += line.compare(0, 7, "MIVO: e") == 0;
    if (line.compare(0, 7, "MIVO: f") == 0) failures.push_back(line.substr(6, 6));
  }
  ASSERT_EQ(failures.size(), 700u);
  for (int i = 0; i < 700; ++i) {
    char number[8];
    snprintf(number, sizeof number, "f%05d", i);
    EXPECT_EQ(failures[i], number);
  }
  EXPECT_EQ(traces, 0);  // all gone for the failures: 700 x 90 bytes
  EXPECT_GT(events, 0);  // some of the others stay, the newest ones
  EXPECT_EQ(lines.back(), "MIVO: log full, " + std::to_string(480 + 200 - events) + " lines left out");
  EXPECT_LT(LogText().size(), 65535u);

  // Only failure lines left: the newest ones stay, in order, and the oldest go, counted in the mark.
  ClearLog();
  AppendLog("Conversion started");
  Fill(AppendFailure, 1000, 90, 'f');
  const std::vector<std::string> kept = Lines(LogText());
  ASSERT_EQ(kept.size(), 728u);  // 727 failures of 90 bytes and the mark
  for (int i = 0; i < 727; ++i) {
    char number[8];
    snprintf(number, sizeof number, "f%05d", 1000 - 727 + i);
    EXPECT_EQ(kept[static_cast<size_t>(i)].substr(6, 6), number);
  }
  EXPECT_EQ(kept.back(), "MIVO: log full, 274 lines left out");  // 273 failures and the event before them
  EXPECT_LT(LogText().size(), 65535u);
}

TEST_F(LogTest, OverlongTextIsCutKeepingTheLineEnd) {
  Trace("%s", std::string(2000, 'q').c_str());
  std::string log = LogText();
  EXPECT_EQ(log.size(), static_cast<size_t>(kLogLineSize - 1));
  EXPECT_EQ(log.substr(0, 8), "MIVO: > ");
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");

  // A path too long for the line loses its middle; the line keeps its beginning and its ending, also where the path
  // is longer than a formatted text of 1,024 bytes.
  for (const auto& [form, path] : std::initializer_list<std::pair<const char*, std::string>>{
           {"GraphBuilding for file <%s> ok.", "/media/" + std::string(150, 'a') + "/" + std::string(150, 'b') + "/clip.avi"},
           {"GraphBuilding for file <%s> failed !", "/media/" + std::string(150, 'a') + "/" + std::string(150, 'b') + "/clip.avi"},
           {"Conversion of file <%s> failed !", "/media/" + std::string(3000, 'a') + "/" + std::string(900, 'b') + "/clip.avi"}}) {
    ClearLog();
    AppendLog(form, path.c_str());
    log = LogText();
    const std::string ending = "clip.avi" + std::string(strstr(form, "> ")) + "\r\n";
    EXPECT_EQ(log.size(), static_cast<size_t>(kLogLineSize - 1));
    EXPECT_EQ(log.substr(0, log.find('<') + 8), "MIVO: " + std::string(form, strchr(form, '<') + 1) + "/media/");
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
