// libFuzzer target for what the user-interface side reads from the audio
// side's visualisation messages: "viz-data" payloads and "export-slot-names",
// run on one visualisation exchange as the interface client hands them over,
// in any order with "clear-client", "start-viz" and "stop-viz" between them.
//
// Input: a run of messages, each a byte (bits 0-1: 0 viz-data, 1 slot names,
// 2 clear-client, 3 start or stop), a u16 length (little-endian) and that
// many payload bytes (fewer when the input ends first). Three displays
// listen: "m" with no filter, "m" of export slot 3, and "s" of group 1,
// channel 0. Each run must hold:
//   - nothing is read outside the payloads;
//   - a display receives only records that pass its filters;
//   - the exchange never holds back more than its limit;
//   - every slot name it keeps splits into a name and options.

#include "Core/CString.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/System/CApplication.h"
#include "Core/Tree/CEventListenerRegistry.h"
#include "Core/Tree/CObject.h"
#include "UI/Binding/CVizExchange.h"
#include "../FuzzCheck.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace kel;

using kel::fuzz::check;

class CFilteredDisplay : public CVizListener {
public:
  CFilteredDisplay(i32 slot, i32 group, i32 channel) : slot_(slot), group_(group), channel_(channel) {}
  void onVizInactive() override {}
  void onVizRecord(const CString&, CAudioVizData& record) override {
    check(record.sourceSlot == slot_);
    check(group_ == -1 || record.sourceSlot >= 0 || static_cast<i32>(record.group) == group_);
    check(channel_ == -1 || record.channel == 0xFFFFFFFFu || static_cast<i32>(record.channel) == channel_);
    check(record.group < CAudioVizData::kGroupCount && record.time == record.time);
  }

private:
  i32 slot_;
  i32 group_;
  i32 channel_;
};

struct CExchange {
  CObject* root = nullptr;
  CVizExchange* exchange = nullptr;
  CFilteredDisplay all{-1, -1, -1};
  CFilteredDisplay slot{3, -1, -1};
  CFilteredDisplay spectrum{-1, 1, 0};

  CExchange() {
    for (const CCreatorEntry* const* table = kCoreCreatorTables; *table != nullptr; ++table)
      destroyError(CApplication::registerCreatorTable(*table));
    destroyError(CApplication::registerCreatorTable(kVizExchangeCreatorTable));
    root = CObject::create();
    root->makeTreeRoot(new CEventListenerRegistry());
    CObject* child = nullptr;
    // Not initialised: without an interface client it subscribes and requests nothing.
    check(root->addChild(&child, CString("ui:viz-exchange"), CString("viz-exchange"), false) == nullptr);
    exchange = static_cast<CVizExchange*>(child);
    exchange->addListener(&all, CString("m"), -1, -1, -1);
    exchange->addListener(&slot, CString("m"), 3, -1, -1);
    exchange->addListener(&spectrum, CString("s"), -1, 1, 0);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20))
    return 0;
  static CExchange live;
  CVizExchange& x = *live.exchange;
  x.onClearClient();
  x.onStartViz();
  std::size_t pos = 0;
  while (pos + 3 <= size) {
    const std::uint8_t kind = data[pos] & 3;
    std::size_t length = static_cast<std::size_t>(data[pos + 1]) | static_cast<std::size_t>(data[pos + 2]) << 8;
    pos += 3;
    if (length > size - pos)
      length = size - pos;
    CMemoryReader in(data + pos, static_cast<i32>(length));
    pos += length;
    switch (kind) {
    case 0:
      destroyError(x.onVizData(in));
      break;
    case 1:
      if (CError* error = x.onExportSlotNames(in)) {
        destroyError(error);
        break;
      }
      for (u32 s = 0; s < 64; ++s) {
        i32 option1 = 0;
        i32 option2 = 0;
        const CString name = x.getExportSlotName(s, option1, option2);
        check(name.length() <= x.getExportSlotText(s).length() && option1 >= -0x7FFFFFFF && option2 >= -0x7FFFFFFF);
      }
      break;
    case 2:
      x.onClearClient();
      check(x.getHeldBackCount() == 0);
      break;
    default:
      if (x.getHeldBackCount() % 2 == 0)
        x.onStopViz();
      else
        x.onStartViz();
      break;
    }
    check(x.getHeldBackCount() >= 0 && x.getHeldBackCount() <= CVizExchange::kMaxHeldRecords);
  }
  return 0;
}
