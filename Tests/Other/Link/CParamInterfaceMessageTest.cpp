// The parameter link's messages byte for byte: every command a client sends
// and every update the base sends, encoded as the table below gives them and
// decoded by the other side to the last byte; 8-bit and 32-bit strings; the
// id limit per kind; and messages that end early or name no message.

#include "CParamInterfaceTestSupport.h"

#include <gmock/gmock.h>

#include <functional>

namespace kel::linktest {
namespace {

using testing::ElementsAre;

// "Crème" is 8-bit text, "Bass 🥁" and "Gain ↑" need 32-bit characters.
const std::string kLatin = "Cr\xC3\xA8me";
const std::string kWide = "Bass \xF0\x9F\xA5\x81";

struct CCommandRow {
  const char* event;
  std::function<void(CParamInterfaceClient&)> send;
  std::vector<u8> bytes;
};

// A preset of that name without entries.
struct CEmptyPreset {
  explicit CEmptyPreset(const char* name) { preset.setName(CString(name)); }
  CAudioPreset preset;
};

// Every command of a client that holds parameter listen 1, in an order in
// which each also runs on the base (the listen ids 1 name live listens there).
std::vector<CCommandRow> commandRows() {
  auto fail = [](CError* error) { EXPECT_EQ(error, nullptr) << takeLines(error); };
  return {
      {"create-undo-data",
       [&](CParamInterfaceClient& c) {
         u32 id = 0;
         fail(c.createUndoData(CString::fromUTF8(kLatin), true, 7, id));
         EXPECT_EQ(id, 1u);
       },
       CBytes().utf8("create-undo-data").u32v(1).utf8(kLatin).u32v(1).i32v(7).bytes},
      {"change-param", [](CParamInterfaceClient& c) { c.changeParam(1, collectortest::floatChange(0, 0, {-3.5}), 1); },
       CBytes().utf8("change-param").u32v(1).u32v(1).floatBlock(0, 0, {-3.5}, false).bytes},
      {"reset-param", [](CParamInterfaceClient& c) { c.resetParam(1, 0, -1, 1, true); },
       CBytes().utf8("reset-param").u32v(1).i32v(0).i32v(-1).u32v(1).u32v(1).bytes},
      {"submit-undo-data", [](CParamInterfaceClient& c) { c.submitUndoData(1, CString()); },
       CBytes().utf8("submit-undo-data").u32v(1).utf8("").bytes},
      {"remove-undo-data", [](CParamInterfaceClient& c) { c.removeUndoData(1); },
       CBytes().utf8("remove-undo-data").u32v(1).bytes},
      {"request-undo-history", [](CParamInterfaceClient& c) { c.requestUndoHistory(); },
       CBytes().utf8("request-undo-history").u32v(0).bytes},
      {"set-undo-history-pos", [](CParamInterfaceClient& c) { c.setUndoHistoryPos(0); },
       CBytes().utf8("set-undo-history-pos").u32v(0).bytes},
      {"listen-param",
       [&](CParamInterfaceClient& c) {
         u32 id = 0;
         fail(c.listenParam(CString("plugin.modMain.freq"), nullptr, id));
         EXPECT_EQ(id, 2u);
       },
       CBytes().utf8("listen-param").utf8("plugin.modMain.freq").u32v(2).bytes},
      {"unlisten-param", [](CParamInterfaceClient& c) { c.unlistenParam(2); },
       CBytes().utf8("unlisten-param").u32v(2).bytes},
      {"listen-registry",
       [&](CParamInterfaceClient& c) {
         u32 id = 0;
         fail(c.listenRegistry(CString("param-registry"), nullptr, id));
         EXPECT_EQ(id, 1u);
       },
       CBytes().utf8("listen-registry").utf8("param-registry").u32v(1).bytes},
      {"set-current-program", [](CParamInterfaceClient& c) { c.setCurrentProgram(1, 0); },
       CBytes().utf8("set-current-program").u32v(1).u32v(0).bytes},
      {"rename-preset", [](CParamInterfaceClient& c) { c.renamePreset(1, 0, CString::fromUTF8(kWide)); },
       CBytes().utf8("rename-preset").u32v(1).u32v(0).utf8(kWide).bytes},
      {"activate-factory-preset", [](CParamInterfaceClient& c) { c.activateFactoryPreset(1, 0); },
       CBytes().utf8("activate-factory-preset").u32v(1).u32v(0).bytes},
      {"activate-preset",
       [](CParamInterfaceClient& c) { EXPECT_TRUE(c.activatePreset(1, CEmptyPreset("TRMB:Empty").preset, 0xFFFFFFFFu)); },
       CBytes().utf8("activate-preset").u32v(1).u32v(0xFFFFFFFFu).utf8("TRMB:Empty").u32v(0).bytes},
      {"request-preset", [](CParamInterfaceClient& c) { c.requestPreset(1, 77, false, -1, 0xFFFFFFFFu); },
       CBytes().utf8("request-preset").u32v(1).u32v(77).u32v(0).i32v(-1).u32v(0xFFFFFFFFu).bytes},
      {"request-bank", [](CParamInterfaceClient& c) { c.requestBank(1, 78, true); },
       CBytes().utf8("request-bank").u32v(1).u32v(78).u32v(1).bytes},
      {"set-default-preset", [](CParamInterfaceClient& c) { c.setDefaultPreset(1, CEmptyPreset("TRMB:Default").preset); },
       CBytes().utf8("set-default-preset").u32v(1).utf8("TRMB:Default").u32v(0).bytes},
      {"activate-default-preset", [](CParamInterfaceClient& c) { c.activateDefaultPreset(1); },
       CBytes().utf8("activate-default-preset").u32v(1).bytes},
      {"exchange-shadow-preset", [](CParamInterfaceClient& c) { c.exchangeShadowPreset(1); },
       CBytes().utf8("exchange-shadow-preset").u32v(1).bytes},
      {"update-shadow-preset", [](CParamInterfaceClient& c) { c.updateShadowPreset(1); },
       CBytes().utf8("update-shadow-preset").u32v(1).bytes},
      {"unlisten-registry", [](CParamInterfaceClient& c) { c.unlistenRegistry(1); },
       CBytes().utf8("unlisten-registry").u32v(1).bytes},
  };
}

class CMessageTest : public CLinkTest {
protected:
  void SetUp() override {
    CLinkTest::SetUp();
    // Client a holds parameter listen 1 (gain) and registry listen 1 (the
    // master), so the table's commands find live listens on the base.
    paramA_ = listenParam(a_, "gain", &probeA_);
    ASSERT_EQ(a_->listenRegistry(CString("param-registry"), &registryA_, registryIdA_), nullptr);
    // Client b: parameter listen 65537 (gain), registry listens 65537 (io) and 65538 (master).
    listenParam(b_, "gain", &probeB_);
    u32 id = 0;
    ASSERT_EQ(b_->listenRegistry(CString("param-registry-io"), &registryB_, id), nullptr);
    ASSERT_EQ(b_->listenRegistry(CString("param-registry"), &registryB_, id), nullptr);
    drain();
    logA_.clear();
    logB_.clear();
  }

  // A client on a connector that only keeps what it is sent.
  CCaptureClientConnector* addCaptureClient(const char* suffix, u32 clientId, CTestClient** client) {
    const std::string connector = std::string("capture-") + suffix;
    const std::string reference = "^" + connector;
    auto* capture = stage<CCaptureClientConnector>(ui_, "test-link:capture-connector", connector.c_str(), {});
    capture->setClientId(clientId);
    *client = stage<CTestClient>(ui_, "test-link:interface-client", (std::string("client-") + suffix).c_str(),
                                 {{"client-connector", reference.c_str()}});
    capture->sent.clear(); // its "request-undo-history"
    return capture;
  }

  // Runs bytes as a command on the base; the error's first line (empty on
  // success) and the bytes left unread.
  std::string runOnBase(const std::vector<u8>& bytes, i32* left = nullptr) {
    CParamInterfaceEvent event(bytes.data(), static_cast<u32>(bytes.size()));
    const std::string error = decltest::firstLine(takeLines(baseConnector_->processClientData(event)));
    if (left != nullptr)
      *left = event.restSize();
    return error;
  }

  // Runs bytes as an update on client, as the connector's drain does.
  static std::string runOnClient(CParamInterfaceClient* client, const std::vector<u8>& bytes, i32* left = nullptr) {
    CParamInterfaceEvent event(bytes.data(), static_cast<u32>(bytes.size()));
    const std::lock_guard<std::recursive_mutex> guard(client->getClientMutex());
    client->setEvent(&event);
    const std::string error = decltest::firstLine(takeLines(runInterfaceMessage(*client, event)));
    client->setEvent(nullptr);
    if (left != nullptr)
      *left = event.restSize();
    return error;
  }

  // The oldest message queued for a client.
  std::vector<u8> takeQueued(i32 clientId) {
    CByteBuffer message;
    EXPECT_TRUE(baseConnector_->takeMessage(clientId, message));
    return std::vector<u8>(message.data(), message.data() + message.size());
  }

  // What a refused message must leave as it was.
  std::string baseState() {
    CStringList history;
    i32 position = 0;
    base_->getHistory(history, position);
    std::string out = std::to_string(position);
    for (const std::string& t : decltest::strings(history))
      out += "|" + t;
    for (const char* name : {"gain", "freq"})
      for (i32 g = 0; g < 2; ++g)
        for (f64 v : group(name, g))
          out += "|" + std::to_string(v);
    out += "|" + std::to_string(base_->getParamListenCount()) + "|" + std::to_string(base_->getRegistryListenCount()) +
           "|" + std::to_string(base_->getOpenUndoDataCount()) + "|" + std::to_string(base_->gestures.size()) + "|" +
           std::to_string(baseConnector_->getPendingCount(0)) + "|" + std::to_string(baseConnector_->getPendingCount(1)) +
           "|" + str(master_->getProgramName(0)) + "|" + std::to_string(master_->isDefaultPresetLoaded());
    return out;
  }

  CParamProbe probeA_{logA_, "a"};
  CParamProbe probeB_{logB_, "b"};
  CRegistryProbe registryA_{logA_, "a"};
  CRegistryProbe registryB_{logB_, "b"};
  u32 paramA_ = 0;
  u32 registryIdA_ = 0;
};

TEST_F(CMessageTest, EveryCommandByteForByteAndReadToItsEnd) {
  CTestClient* capture = nullptr;
  CCaptureClientConnector* connector = addCaptureClient("cap", 0, &capture);
  EXPECT_EQ(listenParam(capture, "gain", nullptr), 1u); // as client a did
  const std::vector<CCommandRow> rows = commandRows();
  ASSERT_EQ(rows.size(), 21u);
  for (const CCommandRow& row : rows) {
    SCOPED_TRACE(row.event);
    connector->sent.clear();
    row.send(*capture);
    ASSERT_EQ(connector->sent.size(), 1u);
    EXPECT_EQ(connector->sent[0], row.bytes);
    i32 left = -1;
    EXPECT_EQ(runOnBase(row.bytes, &left), "");
    EXPECT_EQ(left, 0);
    // What the strings became on the base: 8-bit text stays 8-bit, the rest 32-bit.
    const std::string event = row.event;
    if (event == "submit-undo-data") {
      CStringList history;
      i32 position = 0;
      base_->getHistory(history, position);
      ASSERT_EQ(history.count(), 2);
      EXPECT_EQ(str(history[1]), kLatin);
      EXPECT_FALSE(history[1].isWide());
    } else if (event == "rename-preset") {
      const CString renamed = master_->getProgramName(0);
      EXPECT_EQ(str(renamed), "TRMB:" + kWide);
      EXPECT_TRUE(renamed.isWide());
    }
  }
  EXPECT_EQ(base_->getRegistryListenCount(), 2); // a's master listen ended by the last row
}

TEST_F(CMessageTest, EveryUpdateByteForByteAndReadToItsEnd) {
  const CAudioParamInfo* gainInfo = param("gain")->getInfo();
  ASSERT_NE(gainInfo, nullptr);
  CWriteSeqBuffer infoOut;
  ASSERT_EQ(gainInfo->save(infoOut), nullptr);
  CByteBuffer infoBytes;
  infoOut.getBytes(infoBytes);
  const std::vector<u8> infoRecord(infoBytes.data(), infoBytes.data() + infoBytes.size());

  struct Row {
    const char* event;
    std::function<void()> send;
    std::vector<u8> bytes;
    std::vector<std::string> heard; // b's log after the bytes ran on it
  };
  const std::vector<f64> header = {0.0};
  const std::vector<Row> rows = {
      {"update-undo-history", [&] { base_->sendUpdateUndoHistory(1); },
       CBytes().utf8("update-undo-history").u32v(0).u32v(1).utf8("Undo history start").bytes, {}},
      {"update-param-info",
       [&] {
         CAudioParamChange block = collectortest::floatChange(CAudioParamChange::kLayoutGroup, 0, header, true);
         base_->sendUpdateParamInfo(65537, gainInfo, &block);
       },
       CBytes().utf8("update-param-info").u32v(65537).u32v(1).raw(infoRecord).u32v(1).floatBlock(9999, 0, {0.0}, true)
           .bytes,
       {"b info esize 1", "b values g9999 0+1 set 0"}},
      {"update-param", [&] { base_->sendUpdateParam(65537, collectortest::floatChange(0, 0, {-2.5, 1.5})); },
       CBytes().utf8("update-param").u32v(65537).floatBlock(0, 0, {-2.5, 1.5}, false).bytes,
       {"b values g0 0+2 keep -2.5,1.5"}},
      {"update-registry", [&] { base_->sendUpdateRegistry(65537, 0); },
       CBytes().utf8("update-registry").u32v(65537).u32v(0).utf8("KLIO").i32v(-1).u32v(0).bytes,
       {"b registry programs KLIO -1 0"}},
      {"registry-data", [&] { b_->requestBank(65538, 5, true); },
       CBytes().utf8("registry-data").u32v(65538).u32v(5).u32v(0).utf8("Factory ROM").u32v(0).bytes,
       {"b bank 5 Factory ROM 0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event);
    ASSERT_EQ(baseConnector_->getPendingCount(1), 0);
    row.send();
    ASSERT_EQ(baseConnector_->getPendingCount(1), 1);
    EXPECT_EQ(takeQueued(1), row.bytes);
    logB_.clear();
    i32 left = -1;
    EXPECT_EQ(runOnClient(b_, row.bytes, &left), "");
    EXPECT_EQ(left, 0);
    EXPECT_EQ(logB_.lines(), row.heard);
  }
  // The undo history of 8-bit and 32-bit titles, as the client rebuilds them.
  const std::vector<u8> history =
      CBytes().utf8("update-undo-history").u32v(2).u32v(3).utf8("Undo history start").utf8(kLatin).utf8(kWide).bytes;
  EXPECT_EQ(runOnClient(b_, history), "");
  EXPECT_THAT(titles(b_), ElementsAre("Undo history start", kLatin, kWide));
  EXPECT_FALSE(b_->getUndoTitles()[1].isWide());
  EXPECT_TRUE(b_->getUndoTitles()[2].isWide());
  EXPECT_EQ(b_->getUndoPosition(), 2u);
  // An update for a listen id the client does not hold is read no further and succeeds.
  logB_.clear();
  EXPECT_EQ(runOnClient(b_, CBytes().utf8("update-param").u32v(65599).bytes), "");
  EXPECT_TRUE(logB_.lines().empty());
}

TEST_F(CMessageTest, ACommandCutShortOrMisnamedIsRefusedAndChangesNothing) {
  // An open record with a touched element, so that a cut "submit" or
  // "remove" could show in the gestures and the history.
  const u32 undo = createUndo(a_, "Open");
  a_->changeParam(paramA_, change(0, 0, {-1.0}), undo);
  const std::string before = baseState();
  for (const CCommandRow& row : commandRows()) {
    SCOPED_TRACE(row.event);
    for (size_t n = 0; n < row.bytes.size(); ++n) {
      const std::vector<u8> cut(row.bytes.begin(), row.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      ASSERT_NE(runOnBase(cut), "") << n << " bytes";
      ASSERT_EQ(baseState(), before) << n << " bytes";
    }
  }
  for (const char* name : {"release-child-bridged", "bogus", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(runOnBase(CBytes().utf8(name).u32v(1).bytes),
              std::string("Unknown event '") + name + "'.");
    EXPECT_EQ(baseState(), before);
  }
  // A string count past the end of the message.
  EXPECT_THAT(runOnBase(CBytes().utf8("listen-param").u32v(1000).bytes),
              testing::StartsWith("Premature end of memory resource while reading"));
  EXPECT_EQ(baseState(), before);
}

// Indices a command acts on are checked where it is read: group indices fit
// the touched-element keys, a reset reaches no further than one past a
// group's end. A refused command says why and changes nothing.
TEST_F(CMessageTest, ACommandWithAnIndexOutOfRangeIsRefusedAndChangesNothing) {
  const u32 undo = createUndo(a_, "Open");
  const std::string before = baseState();
  struct Case {
    std::vector<u8> bytes;
    const char* error;
  };
  const Case cases[] = {
      {CBytes().utf8("activate-preset").u32v(registryIdA_).u32v(0x7FFFFFFFu).utf8("TRMB:Empty").u32v(0).bytes,
       "Invalid group 2147483647 in a command."},
      {CBytes().utf8("activate-preset").u32v(registryIdA_).u32v(256).utf8("TRMB:Empty").u32v(0).bytes,
       "Invalid group 256 in a command."},
      {CBytes().utf8("activate-preset").u32v(registryIdA_).u32v(0xFFFFFFFEu).utf8("TRMB:Empty").u32v(0).bytes,
       "Invalid group -2 in a command."},
      {CBytes().utf8("change-param").u32v(paramA_).u32v(undo).floatBlock(256, 0, {-1.0}, false).bytes,
       "Invalid group 256 in a command."},
      {CBytes().utf8("reset-param").u32v(paramA_).i32v(256).i32v(0).u32v(undo).u32v(0).bytes,
       "Invalid group 256 in a command."},
      {CBytes().utf8("reset-param").u32v(paramA_).i32v(0).i32v(-2).u32v(undo).u32v(0).bytes,
       "Invalid element -2 to reset."},
      {CBytes().utf8("reset-param").u32v(paramA_).i32v(0).i32v(8960).u32v(undo).u32v(0).bytes,
       "Element 8960 of group 0 lies beyond the group's 1 elements."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(runOnBase(c.bytes), c.error);
    EXPECT_EQ(baseState(), before);
  }
  // The largest group and one element past the end still pass.
  EXPECT_EQ(runOnBase(CBytes().utf8("reset-param").u32v(paramA_).i32v(0).i32v(1).u32v(undo).u32v(0).bytes), "");
  EXPECT_EQ(runOnBase(CBytes().utf8("activate-preset").u32v(registryIdA_).u32v(255).utf8("TRMB:Empty").u32v(0).bytes),
            "");
}

// An update whose index points outside its own list is refused before the
// client keeps anything of it.
TEST_F(CMessageTest, AnUpdateWithAnIndexOutOfRangeIsRefusedAndChangesNothing) {
  const std::vector<std::string> titlesBefore = titles(b_);
  const u32 positionBefore = b_->getUndoPosition();
  struct Case {
    std::vector<u8> bytes;
    const char* error;
  };
  const Case cases[] = {
      {CBytes().utf8("update-undo-history").u32v(2).u32v(2).utf8("Undo history start").utf8("x").bytes,
       "Undo history position 2 among 2 titles."},
      {CBytes().utf8("update-undo-history").u32v(0).u32v(0).bytes, "Undo history position 0 among 0 titles."},
      {CBytes().utf8("update-registry").u32v(65538).u32v(0).utf8("TRMB").i32v(1).u32v(1).utf8("x").bytes,
       "Current program 1 among 1 presets."},
      {CBytes().utf8("update-registry").u32v(65538).u32v(0).utf8("TRMB").i32v(-2).u32v(0).bytes,
       "Current program -2 among 0 presets."},
      {CBytes().utf8("registry-data").u32v(65538).u32v(5).u32v(2).utf8("TRMB:P").u32v(0).bytes,
       "Unknown registry record kind 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(runOnClient(b_, c.bytes), c.error);
    EXPECT_TRUE(logB_.lines().empty());
    EXPECT_EQ(titles(b_), titlesBefore);
    EXPECT_EQ(b_->getUndoPosition(), positionBefore);
  }
}

TEST_F(CMessageTest, AnUpdateCutShortIsRefusedAndChangesNothing) {
  CWriteSeqBuffer infoOut;
  ASSERT_EQ(param("gain")->getInfo()->save(infoOut), nullptr);
  CByteBuffer infoBytes;
  infoOut.getBytes(infoBytes);
  const std::vector<u8> infoRecord(infoBytes.data(), infoBytes.data() + infoBytes.size());
  const std::vector<std::vector<u8>> updates = {
      CBytes().utf8("update-undo-history").u32v(1).u32v(2).utf8("Undo history start").utf8(kWide).bytes,
      CBytes().utf8("update-param-info").u32v(65537).u32v(1).raw(infoRecord).u32v(1).floatBlock(9999, 0, {0.0}, true)
          .bytes,
      CBytes().utf8("update-param").u32v(65537).floatBlock(0, 0, {-2.5}, false).bytes,
      CBytes().utf8("update-registry").u32v(65537).u32v(0).utf8("KLIO").i32v(-1).u32v(1).utf8("x").bytes,
      CBytes().utf8("registry-data").u32v(65538).u32v(5).u32v(1).utf8("TRMB:P").u32v(0).bytes,
  };
  const std::vector<std::string> titlesBefore = titles(b_);
  const u32 positionBefore = b_->getUndoPosition();
  for (const std::vector<u8>& update : updates) {
    for (size_t n = 0; n < update.size(); ++n) {
      const std::vector<u8> cut(update.begin(), update.begin() + static_cast<std::ptrdiff_t>(n));
      ASSERT_NE(runOnClient(b_, cut), "") << n << " bytes";
      ASSERT_TRUE(logB_.lines().empty()) << n << " bytes";
      ASSERT_EQ(titles(b_), titlesBefore);
      ASSERT_EQ(b_->getUndoPosition(), positionBefore);
    }
  }
  EXPECT_EQ(runOnClient(b_, CBytes().utf8("release-child-bridged").bytes), "Unknown event 'release-child-bridged'.");
  EXPECT_EQ(historyProbe_->senders.size(), 2u); // the two histories of set-up only
}

TEST_F(CMessageTest, EachKindOfIdStopsBeforeItRunsIntoTheClientBits) {
  CTestClient* client = nullptr;
  CCaptureClientConnector* connector = addCaptureClient("x", 1, &client);
  u32 id = 0;
  for (u32 i = 1; i <= CParamInterfaceClient::kMaxIdsPerKind; ++i) {
    ASSERT_EQ(client->createUndoData(CString("u"), false, -1, id), nullptr);
    if (i % 4096 == 0)
      connector->sent.clear();
  }
  EXPECT_EQ(id, 0x1FFFEu);
  EXPECT_EQ(id >> 16, 1u);
  connector->sent.clear();
  EXPECT_EQ(decltest::firstLine(takeLines(client->createUndoData(CString("u"), false, -1, id))),
            "No more undo record ids: client 1 has given out 65534.");
  EXPECT_EQ(id, CParamInterfaceClient::kNoId);
  EXPECT_TRUE(connector->sent.empty());
  // The other kinds keep their own counters.
  EXPECT_EQ(listenParam(client, "gain", nullptr), 65537u);
}

} // namespace
} // namespace kel::linktest
