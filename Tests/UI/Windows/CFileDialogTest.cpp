// The file dialog: requests answered on a later turn of the main loop through
// a scripted panel, the result event's data, cancelling, the remembered
// folder, and the zenity panel against a stand-in "zenity" on PATH.

#include "Support/CEnvironmentTestSupport.h"
#include "Support/CEventTestSupport.h"
#include "Support/CLogTestSupport.h"
#include "CStandInProgramTestSupport.h"

#include "Core/System/CAppData.h"
#include "Core/CByteBuffer.h"
#include "UI/Windows/CFileDialog.h"
#include "UI/Windows/CZenityFileDialogPanel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using Fields = std::map<std::string, std::string>;

// A panel whose answers the test sets; it keeps the options it was shown.
class CScriptedPanel : public CFileDialogPanel {
public:
  CError* show(i32 number, const CFileDialogOptions& options) override {
    shown.push_back(options);
    CStringList chosen;
    if (accept)
      for (const std::string& path : answer)
        chosen.add(CString::fromUTF8(path));
    CFileDialog::answer(number, chosen);
    return nullptr;
  }
  std::vector<CFileDialogOptions> shown;
  std::vector<std::string> answer;
  bool accept = true;
};

class CFileDialogTest : public CEventTreeTest {
protected:
  void SetUp() override {
    CEventTreeTest::SetUp();
    char pattern[] = "/tmp/kel-filedialog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    environment_.set("XDG_CONFIG_HOME", (folder_ + "/config").c_str());
    CAppData::destroyStores();
    CAppData::createStores();
    previousPanel_ = CFileDialog::setPanel(&panel_);
    requester_ = probe(ui_, "presets");
    listener_ = probe(ui_, "manager");
    listen(listener_, requester_, "on-file", "hook");
    listener_->hook = [this](CEventProbe*, CAttrMap* record) -> CError* {
      Fields fields;
      for (auto* n = record->first(); n != nullptr; n = CAttrMap::next(n))
        fields[str(n->key)] = str(n->value.getText());
      received_.push_back(fields);
      return nullptr;
    };
  }
  void TearDown() override {
    CFileDialog::setPanel(previousPanel_);
    CEventTreeTest::TearDown();
    CAppData::destroyStores();
    environment_.restore();
    std::filesystem::remove_all(folder_);
  }

  CFileDialogOptions options(i32 mode) {
    CFileDialogOptions o;
    o.mode = mode;
    o.resultEvent = CString("on-file");
    return o;
  }
  // Opens, runs the loop dry and returns the fields of the one delivery (or
  // an empty record when nothing came).
  Fields run(const CFileDialogOptions& o) {
    received_.clear();
    CError* error = CFileDialog::openDialog(requester_, o);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    loop_.runUntilIdle();
    EXPECT_EQ(CFileDialog::getRequestCount(), 0);
    EXPECT_LE(received_.size(), 1U);
    return received_.empty() ? Fields() : received_.front();
  }
  // The fields a result adds to the event bookkeeping.
  static Fields result(Fields fields) {
    for (const char* bookkeeping : {"sender", "event-name", "listener", "listener-id", "listener-proc"})
      fields.erase(bookkeeping);
    return fields;
  }

  std::string folder_;
  CEnvironmentGuard environment_;
  CScriptedPanel panel_;
  CFileDialogPanel* previousPanel_ = nullptr;
  CEventProbe* requester_ = nullptr;
  CEventProbe* listener_ = nullptr;
  std::vector<Fields> received_;
};

TEST_F(CFileDialogTest, TheRequestWaitsForTheLoopAndTheResultReachesTheRequestersListeners) {
  panel_.answer = {"/tmp/presets/preset"};
  CFileDialogOptions o = options(CFileDialogOptions::kSaveFile);
  o.defaultExtension = CString("cpf");
  o.eventParams.findOrInsert(CString("slot"))->value.setInt(3);
  CError* error = CFileDialog::openDialog(requester_, o);
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  EXPECT_EQ(CFileDialog::getRequestCount(), 1);
  EXPECT_TRUE(panel_.shown.empty()); // nothing shown before the loop turns
  loop_.runUntilIdle();
  ASSERT_EQ(received_.size(), 1U);
  EXPECT_EQ(received_[0]["sender"], "ui.presets");
  EXPECT_EQ(received_[0]["event-name"], "on-file");
  EXPECT_EQ(result(received_[0]), (Fields{{"path", "/tmp/presets/"}, {"filename", "preset.cpf"}, {"slot", "3"}}));
  EXPECT_EQ(CFileDialog::getRequestCount(), 0);
}

TEST_F(CFileDialogTest, ResultDataByModeAndSelection) {
  struct Case {
    const char* what;
    i32 mode;
    bool multiple;
    std::vector<std::string> answer;
    Fields expected;
  };
  const Case cases[] = {
      {"save keeps an extension", 1, false, {"/tmp/preset.txt"}, {{"path", "/tmp/"}, {"filename", "preset.txt"}}},
      {"open one file", 0, false, {"/d/a.csv"}, {{"path", "/d/"}, {"filename", "a.csv"}}},
      {"open several", 0, true, {"/d/a.csv", "/d/b"}, {{"path", "/d/"}, {"0", "a.csv"}, {"1", "b.cpf"}, {"count", "2"}}},
      {"open one of several", 0, true, {"/d/a.csv"}, {{"path", "/d/"}, {"0", "a.csv"}, {"count", "1"}}},
      {"folder", 2, false, {"/d/x"}, {{"path", "/d/x"}, {"filename", ""}}},
      {"name without folder", 1, false, {"preset"}, {{"path", ""}, {"filename", "preset.cpf"}}},
      {"name ending in a dot", 1, false, {"/d/a.b."}, {{"path", "/d/"}, {"filename", "a.b..cpf"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    panel_.answer = c.answer;
    CFileDialogOptions o = options(c.mode);
    o.defaultExtension = CString("cpf");
    o.isMultipleSelection = c.multiple;
    EXPECT_EQ(result(run(o)), c.expected);
  }
}

TEST_F(CFileDialogTest, CancellingSendsNothingAndRemovesTheRequest) {
  panel_.accept = false;
  EXPECT_TRUE(run(options(CFileDialogOptions::kOpenFiles)).empty());
  panel_.accept = true;
  panel_.answer = {""}; // an empty first entry counts as a cancel too
  EXPECT_TRUE(run(options(CFileDialogOptions::kOpenFiles)).empty());
  EXPECT_EQ(panel_.shown.size(), 2U);
}

TEST_F(CFileDialogTest, ProposedNamesFileTypesAndTheDefaultExtension) {
  panel_.accept = false;
  CFileDialogOptions o = options(CFileDialogOptions::kSaveFile);
  o.fileName = CString("a/b*c?");
  o.fileTypes.findOrInsert(CString("cpf"))->value = CString("Preset");
  o.fileTypes.findOrInsert(CString("cbf"))->value = CString("Bank");
  run(o);
  o.mode = CFileDialogOptions::kOpenFiles;
  run(o);
  ASSERT_EQ(panel_.shown.size(), 2U);
  EXPECT_EQ(str(panel_.shown[0].fileName), "a b c ");
  EXPECT_EQ(str(panel_.shown[0].defaultExtension), "cbf"); // the first type in key order
  EXPECT_EQ(str(panel_.shown[1].fileName), "a/b*c?");
}

TEST_F(CFileDialogTest, TheChosenFolderIsRememberedUnderItsKey) {
  struct Case {
    const char* key;
    CAppData& store;
    const char* item;
  };
  const Case cases[] = {{"/last-folder", CAppData::getGlobal(), "last-folder"},
                        {"last-folder", CAppData::getLocal(), "last-folder"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string folder = "/music/set " + std::to_string(++n) + "/";
    panel_.answer = {folder + "kick.cpf"};
    CFileDialogOptions o = options(CFileDialogOptions::kOpenFiles);
    o.folderKey = CString(c.key);
    run(o);
    CByteBuffer bytes;
    c.store.getData(CString(c.item), bytes, CFileDialog::kFolderRecordId, false);
    ASSERT_EQ(bytes.size(), 4 + folder.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 4, folder.size()), folder);
    // The next request with the key starts there.
    panel_.accept = false;
    run(o);
    panel_.accept = true;
    EXPECT_EQ(str(panel_.shown.back().folder), folder);
  }
  EXPECT_EQ(str(panel_.shown.front().folder), ".");
}

TEST_F(CFileDialogTest, ACorruptRememberedFolderFailsTheRequestAndRegistersNothing) {
  CByteBuffer bytes;
  bytes.resize(4);
  bytes.data()[0] = 0xFF;
  bytes.data()[1] = bytes.data()[2] = bytes.data()[3] = 0x7F; // a length far beyond the item
  CAppData::getLocal().setData(CString("broken"), bytes, nullptr, CFileDialog::kFolderRecordId);
  CFileDialogOptions o = options(CFileDialogOptions::kOpenFiles);
  o.folderKey = CString("broken");
  EXPECT_NE(takeMessage(CFileDialog::openDialog(requester_, o)), "");
  EXPECT_EQ(CFileDialog::getRequestCount(), 0);
  loop_.runUntilIdle();
  EXPECT_TRUE(panel_.shown.empty());
}

TEST_F(CFileDialogTest, AnInvalidModeIsLoggedAndClosed) {
  CRecordingConsole console;
  EXPECT_TRUE(run(options(7)).empty());
  EXPECT_TRUE(panel_.shown.empty());
  ASSERT_FALSE(console.lines.empty());
  EXPECT_EQ(console.lines.front(), "Invalid file dialog mode.");
}

TEST_F(CFileDialogTest, ARequesterReleasedWhileItsDialogIsOpenReceivesNothing) {
  panel_.answer = {"/d/a.csv"};
  ASSERT_EQ(CFileDialog::openDialog(requester_, options(CFileDialogOptions::kOpenFiles)), nullptr);
  listener_->releaseObject();
  requester_->releaseObject();
  CRecordingConsole console;
  loop_.runUntilIdle();
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(CFileDialog::getRequestCount(), 0);
  EXPECT_THAT(console.lines, IsEmpty());
}

TEST(CReplaceAllSubstringsTest, ReplacesEveryOccurrenceAndSearchesOnAfterTheInsertion) {
  CString text("a&b&&c");
  replaceAllSubstrings(text, "&", "\\&");
  EXPECT_EQ(str(text), "a\\&b\\&\\&c");
  CString wide = CString::fromUTF8("\xF0\x9F\x98\x80 x \xF0\x9F\x98\x80");
  replaceAllSubstrings(wide, " ", "%20");
  EXPECT_EQ(str(wide), "\xF0\x9F\x98\x80%20x%20\xF0\x9F\x98\x80");
  replaceAllSubstrings(wide, "", "y");
  EXPECT_EQ(str(wide), "\xF0\x9F\x98\x80%20x%20\xF0\x9F\x98\x80");
}

// Threads that reach the request table first at the same moment share one
// table: ThreadSanitizer reports a table made twice as a race, and the leak
// checker the table that lost it. Each round starts from no table.
TEST(CFileDialogThreads, ThreadsThatUseTheRequestTableFirstTogetherShareOne) {
  constexpr int kThreads = 4;
  for (int round = 0; round < 50; ++round) {
    CFileDialog::releaseAtUnload();
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<i32> counts(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (!go.load())
          std::this_thread::yield();
        counts[static_cast<size_t>(t)] = CFileDialog::getRequestCount();
        CFileDialog::closeRequest(1000 + t);
      });
    while (ready.load() < kThreads)
      std::this_thread::yield();
    go.store(true);
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_THAT(counts, Each(0)) << "round " << round;
    EXPECT_FALSE(CFileDialog::getRequest(1000).isRegistered);
  }
}

// The zenity panel through the whole dialog, against a stand-in on PATH.
class CZenityPanelTest : public CFileDialogTest {
protected:
  void SetUp() override {
    CFileDialogTest::SetUp();
    CFileDialog::setPanel(nullptr);
    listen(listener_, requester_, CFileDialog::kFailedEvent, "hook");
  }
  // Turns the loop until every request is closed (at most 20 s).
  bool turnUntilClosed() {
    for (int turn = 0; turn < 2000 && CFileDialog::getRequestCount() > 0; ++turn)
      loop_.runOnce(10);
    loop_.runUntilIdle();
    return CFileDialog::getRequestCount() == 0;
  }
  // Opens, waits for the program's answer and returns the fields of the one
  // delivery (or an empty record when nothing came).
  Fields runZenity(const CFileDialogOptions& o) {
    received_.clear();
    CError* error = CFileDialog::openDialog(requester_, o);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    EXPECT_TRUE(turnUntilClosed());
    EXPECT_LE(received_.size(), 1U);
    return received_.empty() ? Fields() : received_.front();
  }
};

TEST_F(CZenityPanelTest, TheStandInReceivesTheArgumentsAndItsAnswerComesBackWhole) {
  CStandInProgram zenity(folder_, "zenity");
  // A name above U+FFFF goes out and comes back as UTF-8, never cut to 16 bits.
  const std::string smile = "\xF0\x9F\x98\x80";
  zenity.setReply("/home/u/" + smile + " kit/preset\n");
  CFileDialogOptions o = options(CFileDialogOptions::kSaveFile);
  o.fileName = CString::fromUTF8("Kit " + smile);
  o.fileTypes.findOrInsert(CString("cpf"))->value = CString("Preset");
  o.fileTypes.findOrInsert(CString("cbf"))->value = CString("Bank");
  EXPECT_EQ(result(runZenity(o)), (Fields{{"path", "/home/u/" + smile + " kit/"}, {"filename", "preset.cbf"}}));
  EXPECT_THAT(zenity.calls(1), ElementsAre(ElementsAre("--file-selection", "--save", "--confirm-overwrite",
                                                       "--filename=Kit " + smile, "--file-filter=*.cbf *.cpf")));
  ASSERT_EQ(received_.size(), 1U);
}

TEST_F(CZenityPanelTest, ArgumentsForOpeningSeveralFilesAndForFolders) {
  CFileDialogOptions o = options(CFileDialogOptions::kOpenFiles);
  o.isMultipleSelection = true;
  EXPECT_THAT(CZenityFileDialogPanel::makeArguments(o),
              ElementsAre("zenity", "--file-selection", "--multiple", "--separator=\n"));
  o.mode = CFileDialogOptions::kChooseFolder;
  o.fileName = CString("ignored");
  EXPECT_THAT(CZenityFileDialogPanel::makeArguments(o), ElementsAre("zenity", "--file-selection", "--directory"));

  CStandInProgram zenity(folder_, "zenity");
  zenity.setReply("/d/a.csv\n/d/b.csv\n");
  o.mode = CFileDialogOptions::kOpenFiles;
  o.fileName = CString();
  EXPECT_EQ(result(runZenity(o)), (Fields{{"path", "/d/"}, {"0", "a.csv"}, {"1", "b.csv"}, {"count", "2"}}));
}

// A path zenity prints must come back byte for byte when it is opened: one
// that is not UTF-8 is left out with a log line, the rest are kept.
TEST_F(CZenityPanelTest, PathsThatAreNotUTF8AreLeftOut) {
  CRecordingConsole console;
  CStringList chosen;
  CZenityFileDialogPanel::readChosen("/d/caf\xC3\xA9.csv\n\n/d/caf\xE9.csv\n/d/last.csv", chosen);
  ASSERT_EQ(chosen.count(), 2);
  EXPECT_EQ(str(chosen[0]), "/d/caf\xC3\xA9.csv");
  EXPECT_EQ(str(chosen[1]), "/d/last.csv");
  ASSERT_FALSE(console.lines.empty());
  EXPECT_EQ(console.lines[0], "Text is not valid UTF-8 (byte 6).");
}

// The host's main loop never waits for the user: the request returns at once,
// the loop keeps turning while the program is up, and its answer arrives on
// a later turn.
TEST_F(CZenityPanelTest, TheLoopTurnsWhileTheDialogIsOpenAndTheAnswerComesOnALaterTurn) {
  CStandInProgram zenity(folder_, "zenity");
  zenity.setReply("/d/kick.cpf\n");
  zenity.hold();
  ASSERT_EQ(CFileDialog::openDialog(requester_, options(CFileDialogOptions::kOpenFiles)), nullptr);
  loop_.runUntilIdle(); // the program is started on this turn, and the turn ends
  ASSERT_EQ(zenity.calls(1).size(), 1U) << "the program was not started";
  for (int turn = 0; turn < 20; ++turn)
    loop_.runOnce(10);
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(CFileDialog::getRequestCount(), 1);
  zenity.release();
  EXPECT_TRUE(turnUntilClosed());
  ASSERT_EQ(received_.size(), 1U);
  EXPECT_EQ(result(received_[0]), (Fields{{"path", "/d/"}, {"filename", "kick.cpf"}}));
}

// A cancel delivers nothing; a program that cannot be started delivers no
// result either, but says why in the log and, as the requester's failure
// event, in a message for the user.
TEST_F(CZenityPanelTest, ACancelDeliversNothingAndAMissingZenityTellsTheUser) {
  {
    CStandInProgram zenity(folder_, "zenity");
    zenity.setReply("/d/ignored.cpf\n", 1);
    EXPECT_TRUE(runZenity(options(CFileDialogOptions::kOpenFiles)).empty());
  }
  environment_.set("PATH", (folder_ + "/nothing-here").c_str());
  CRecordingConsole console;
  const Fields failure = runZenity(options(CFileDialogOptions::kOpenFiles));
  const std::string message = "The file dialog needs the program zenity, which is not installed. Install it with "
                              "the system's packages (on Debian and Ubuntu: the package zenity).";
  EXPECT_EQ(failure.count("path"), 0U);
  EXPECT_EQ(result(failure), (Fields{{"popup-tag", "ui:win-message"},
                                     {"title", "File dialog"},
                                     {"title-message", message},
                                     {"is-popup-toggle-always-create", "true"},
                                     {"window-alignment", "center"}}));
  ASSERT_FALSE(console.lines.empty());
  EXPECT_EQ(console.lines.front(), message);
}

} // namespace
} // namespace kel::test
