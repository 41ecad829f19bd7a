#pragma once
// View-area trees for the layout tests: a recording update handler, and a
// tree that owns its areas and destroys them children first, as views do.

#include "Core/CError.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Layout/CViewAreaUpdateHandler.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kel::test {

// What the layout told a view, in the order it told it.
struct CAreaUpdate {
  std::string view;
  std::array<f64, 4> total;
  std::array<f64, 4> clip;
};

class CRecordingAreaHandler : public CViewAreaUpdateHandler {
public:
  CRecordingAreaHandler(std::string name, std::vector<CAreaUpdate>* log) : name_(std::move(name)), log_(log) {}

  CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override {
    if (CError* error = CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip))
      return error;
    log_->push_back({name_, {total[0], total[1], total[2], total[3]}, {clip[0], clip[1], clip[2], clip[3]}});
    if (failUpdates)
      return KEL_ERROR("@kelstr_CRecordingAreaHandler_handleViewAreaUpdate_Failed View refused its area.");
    return nullptr;
  }

  CError* measure() override {
    ++measureCount;
    if (onMeasure)
      onMeasure();
    return nullptr;
  }

  bool failUpdates = false;
  i32 measureCount = 0;
  std::function<void()> onMeasure;

private:
  std::string name_;
  std::vector<CAreaUpdate>* log_;
};

// A window's areas: add() makes an area under a parent (null for the root).
class CAreaTree {
public:
  CAreaTree() = default;
  CAreaTree(const CAreaTree&) = delete;
  CAreaTree& operator=(const CAreaTree&) = delete;
  ~CAreaTree() {
    while (!areas_.empty())
      areas_.pop_back();
  }

  CViewArea* add(const std::string& name, CViewArea* parent, bool isScrollable = false) {
    handlers_.push_back(std::make_unique<CRecordingAreaHandler>(name, &updates));
    areas_.push_back(std::make_unique<CViewArea>(handlers_.back().get(), parent, isScrollable));
    return areas_.back().get();
  }

  // Destroys one area (which must have no children left).
  void remove(CViewArea* area) {
    for (std::size_t i = 0; i < areas_.size(); ++i) {
      if (areas_[i].get() == area) {
        areas_.erase(areas_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }

  CRecordingAreaHandler& handlerOf(const CViewArea* area) {
    return *static_cast<CRecordingAreaHandler*>(area->handler());
  }

  std::vector<CAreaUpdate> updates;

private:
  std::vector<std::unique_ptr<CRecordingAreaHandler>> handlers_;
  std::vector<std::unique_ptr<CViewArea>> areas_;
};

// Gives nodes plain values, as a layout pass would leave them.
inline void setPlain(CViewArea* area, std::initializer_list<std::pair<i32, f64>> values) {
  for (const auto& [node, value] : values)
    area->solver()->setValue(area->nodeIndex(node), value);
}

inline void setRect(CViewArea* area, f64 x, f64 y, f64 w, f64 h) {
  setPlain(area, {{CViewArea::kAreaX, x}, {CViewArea::kAreaY, y}, {CViewArea::kAreaWidth, w},
                  {CViewArea::kAreaHeight, h}});
}

inline std::array<f64, 4> rectOf(const f64* r) {
  return {r[0], r[1], r[2], r[3]};
}

inline std::array<f64, 4> nodeRect(const CViewArea* area, i32 first) {
  return {area->value(first), area->value(first + 1), area->value(first + 2), area->value(first + 3)};
}

} // namespace kel::test
