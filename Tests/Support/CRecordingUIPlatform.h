#pragma once
// Test support: a CUIPlatform without a display that records, as lines of
// text, what the user interface asks of the desktop, so that window logic is
// tested without an X server. It installs itself for its lifetime and puts
// back the platform installed before it.
//
// Its windows are numbered from 1 in the order their native windows are
// created (0 before); a window is its own presenter and cursor. Lines:
//   "<n> create parent <p> at <x>,<y> size <w>x<h>"   "<n> destroy"
//   "<n> move <x>,<y>"   "<n> resize <w>x<h>"   "<n> show"/"<n> hide"
//   "<n> title <text>"   "<n> take-keyboard"
//   "<n> present <x>,<y> <w>x<h> -> <x>,<y> <w>x<h>"   (source -> destination)
//   "<n> cursor hidden"/"<n> cursor shown"   "<n> warp <x>,<y>"
//   "<n> invalidate <x>,<y> <w>x<h>"
//   "clipboard set <text>"   "watch <fd>"   "unwatch <id>"
//   "pump wait <0|1> count <c> -> <handed>"
// Reads (screens, the pointer, the clipboard, screen origins, backing
// scales) are answered from the public fields and not recorded. The nested
// event loop hands out the events queued in "pending" (oldest first) to
// their windows' sinks; a wait with none queued hands out nothing.
//
// CUIPlatformInstallation installs another platform (the X11 one of the
// tests under Xvfb) for a scope the same way.

#include "UI/PlatformInterface/CUIPlatform.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace kel::test {

class CUIPlatformInstallation {
public:
  explicit CUIPlatformInstallation(CUIPlatform* platform) : previous_(CUIPlatform::get()) {
    CUIPlatform::install(platform);
  }
  ~CUIPlatformInstallation() { CUIPlatform::install(previous_); }
  CUIPlatformInstallation(const CUIPlatformInstallation&) = delete;
  CUIPlatformInstallation& operator=(const CUIPlatformInstallation&) = delete;

private:
  CUIPlatform* previous_;
};

class CRecordingUIPlatform final : public CUIPlatform {
public:
  class CWindow final : public CUIPlatformWindow, public CUIPlatformPresenter, public CUIPlatformCursor {
  public:
    explicit CWindow(CRecordingUIPlatform& platform) : platform_(&platform) {}
    ~CWindow() override {
      if (platform_ != nullptr)
        platform_->forget(this);
    }

    bool create(u64 parent, i32 x, i32 y, i32 width, i32 height, const CNativeWindowRole& role = {}) override {
      if (created_ || width <= 0 || height <= 0 || platform_->refuseWindows)
        return false;
      role_ = role;
      if (number_ == 0)
        number_ = ++platform_->lastNumber_;
      record("create parent " + std::to_string(parent) + " at " + pair(x, y, ",") + " size " +
             pair(width, height, "x"));
      created_ = true;
      popup_ = parent == 0;
      x_ = x;
      y_ = y;
      return true;
    }
    void destroy() override {
      if (!created_)
        return;
      record("destroy");
      created_ = false;
    }
    bool isCreated() const noexcept override { return created_; }
    bool isPopup() const noexcept override { return popup_; }
    // The role the window was made with.
    const CNativeWindowRole& getRole() const noexcept { return role_; }
    u64 getNativeId() const noexcept override { return created_ ? 1000u + static_cast<u64>(number_) : 0u; }
    void setSink(CNativeEventSink* sink) noexcept override { sink_ = sink; }
    void setTitle(const CString& title) override { record("title " + title.toStdString()); }
    void moveTo(i32 x, i32 y) override {
      x_ = x;
      y_ = y;
      record("move " + pair(x, y, ","));
    }
    void resize(i32 width, i32 height) override { record("resize " + pair(width, height, "x")); }
    void setVisible(bool visible) override { record(visible ? "show" : "hide"); }
    bool getScreenOrigin(f64& x, f64& y) override {
      if (!created_)
        return false;
      x = x_;
      y = y_;
      return true;
    }
    void takeKeyboard() override { record("take-keyboard"); }
    f64 getBackingScale() const noexcept override { return platform_ != nullptr ? platform_->backingScale : 1.0; }
    void invalidate(const CUIPlatformRect& area) override {
      if (created_ && area.width > 0 && area.height > 0)
        record("invalidate " + rect(area));
    }
    bool isViewable() const noexcept override { return viewable_; }
    // Whether the window can be seen; a change goes to the sink as the
    // platform reports it.
    void setViewable(bool viewable) {
      if (viewable == viewable_)
        return;
      viewable_ = viewable;
      CNativeEvent event;
      event.kind = CNativeEvent::Kind::viewability;
      event.isViewable = viewable;
      if (sink_ != nullptr)
        sink_->handleNativeEvent(*this, event);
    }
    CUIPlatformPresenter* getPresenter() noexcept override { return created_ ? this : nullptr; }
    CUIPlatformCursor* getCursor() noexcept override { return created_ ? this : nullptr; }

    void present(const u8*, i32, const CUIPlatformRect& source, const CUIPlatformRect& destination) override {
      record("present " + rect(source) + " -> " + rect(destination));
    }
    bool queryPointer(CPointerState& state) override {
      state = platform_->pointer;
      return true;
    }
    void setCursorHidden(bool hidden) override { record(hidden ? "cursor hidden" : "cursor shown"); }
    void warpPointer(f64 x, f64 y) override {
      record("warp " + pair(static_cast<i32>(std::lround(x)), static_cast<i32>(std::lround(y)), ","));
    }

    i32 number() const noexcept { return number_; }
    CNativeEventSink* sink() const noexcept { return sink_; }
    void detach() noexcept { platform_ = nullptr; }

  private:
    void record(const std::string& line) {
      if (platform_ != nullptr)
        platform_->calls.push_back(std::to_string(number_) + " " + line);
    }
    static std::string pair(i32 a, i32 b, const char* separator) {
      return std::to_string(a) + separator + std::to_string(b);
    }
    static std::string rect(const CUIPlatformRect& r) {
      return pair(r.x, r.y, ",") + " " + pair(r.width, r.height, "x");
    }

    CRecordingUIPlatform* platform_;
    i32 number_ = 0;
    CNativeEventSink* sink_ = nullptr;
    bool created_ = false;
    bool popup_ = false;
    bool viewable_ = true;
    CNativeWindowRole role_;
    i32 x_ = 0;
    i32 y_ = 0;
  };

  CRecordingUIPlatform() = default;
  ~CRecordingUIPlatform() override {
    for (CWindow* made : windows_)
      made->detach();
  }

  //==== what the tests read and set
  std::vector<std::string> calls;
  std::vector<CUIPlatformScreen> screens;
  CPointerState pointer;
  CString clipboard;
  bool refuseWindows = false;
  f64 backingScale = 1.0; // of every window
  // Events the nested event loop hands out: window number and event.
  std::vector<std::pair<i32, CNativeEvent>> pending;

  // The window of that number while its object exists, else null.
  CWindow* window(i32 number) const {
    for (CWindow* made : windows_)
      if (number != 0 && made->number() == number)
        return made;
    return nullptr;
  }
  // Hands event to the sink of window number as the system would.
  void deliver(i32 number, const CNativeEvent& event) {
    CWindow* target = window(number);
    if (target != nullptr && target->sink() != nullptr)
      target->sink()->handleNativeEvent(*target, event);
  }

  //==== overrides
  std::unique_ptr<CUIPlatformWindow> makeWindow() override {
    auto made = std::make_unique<CWindow>(*this);
    windows_.push_back(made.get());
    return made;
  }
  i32 getScreenCount() override { return static_cast<i32>(screens.size()); }
  bool getScreen(i32 index, CUIPlatformScreen& screen) override {
    if (index < 0 || index >= getScreenCount())
      return false;
    screen = screens[static_cast<std::size_t>(index)];
    return true;
  }
  void getClipboardText(CString& text) override { text = clipboard; }
  void setClipboardText(const CString& text) override {
    clipboard = text;
    calls.push_back("clipboard set " + text.toStdString());
  }
  int watchDescriptor(int fd, WatchProc, void*, u32& watchId) override {
    calls.push_back("watch " + std::to_string(fd));
    watchId = ++lastWatch_;
    return 0;
  }
  void unwatchDescriptor(u32 watchId) override {
    if (watchId != kNoWatch)
      calls.push_back("unwatch " + std::to_string(watchId));
  }

  i32 pumpEvents(bool wait, i32 count) override {
    i32 handed = 0;
    while (handed < count && !pending.empty()) {
      const auto [number, event] = pending.front();
      pending.erase(pending.begin());
      ++handed;
      deliver(number, event);
    }
    calls.push_back("pump wait " + std::to_string(wait ? 1 : 0) + " count " + std::to_string(count) + " -> " +
                    std::to_string(handed));
    return handed;
  }

private:
  void forget(CWindow* window) {
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  }

  CUIPlatformInstallation installed_{this};
  std::vector<CWindow*> windows_;
  i32 lastNumber_ = 0;
  u32 lastWatch_ = kNoWatch;
};

} // namespace kel::test
