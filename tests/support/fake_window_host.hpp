/*
 * Stands in for a real window: the code under test calls it through ui::WindowHost, while the test
 * reads or presets the public fields directly. Edit text, visibility and masks are keyed by
 * EditId, and requests without arguments only raise counters. Answers the caller needs back, such
 * as a drawn field or the relaunch result, come from what the test stored beforehand.
 */
#pragma once
// A WindowHost that keeps the edit fields in memory and records what the
// controller asked of the window.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui/window_host.hpp"

namespace velkar::testing {

class FakeWindowHost final : public ui::WindowHost {
 public:
  std::string edit_text(ui::EditId id) const override {
    auto found = texts.find(id);
    // An id that was never set reads as empty text, and the lookup adds no entry to texts.
    return found == texts.end() ? std::string() : found->second;
  }
  void set_edit_text(ui::EditId id, std::string_view text) override { texts[id] = std::string(text); }
  void show_edit(ui::EditId id, bool shown) override {
    if (shown) {
      visible.insert(id);
    } else {
      visible.erase(id);
    }
  }
  void focus_edit(ui::EditId id) override { focused = id; }
  void set_edit_masked(ui::EditId id, bool masked) override { this->masked[id] = masked; }
  std::optional<ui::DrawnField> drawn_field(ui::EditId id) const override {
    auto found = drawn.find(id);
    if (found == drawn.end()) return std::nullopt;
    return found->second;
  }
  void invalidate() override { ++invalidations; }
  void close() override { ++closes; }
  void minimise() override { ++minimises; }
  void start_drag() override { ++drags; }
  void set_hand_cursor(bool hand) override { this->hand = hand; }
  bool open_url(std::string_view url) override {
    opened.emplace_back(url);
    return true;
  }

  bool relaunch_elevated() override {
    ++relaunches;
    return relaunch_succeeds;
  }

  std::map<ui::EditId, std::string> texts;
  std::set<ui::EditId> visible;
  std::map<ui::EditId, bool> masked;
  std::map<ui::EditId, ui::DrawnField> drawn;  // fields the window draws itself
  // Holds only the latest request; empty until focus_edit() is first called.
  std::optional<ui::EditId> focused;
  std::vector<std::string> opened;
  int invalidations = 0;
  int closes = 0;
  int minimises = 0;
  int drags = 0;
  int relaunches = 0;
  // Preset by the test; with the default, relaunch_elevated() counts the attempt and reports
  // failure.
  bool relaunch_succeeds = false;
  bool hand = false;
};

}  // namespace velkar::testing
