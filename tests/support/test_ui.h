// A scripted face for tests: records every message box and modal form in
// order, and answers them from a script.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "forms/application.h"
#include "sim/virtual_loop.h"

namespace tav::test {

struct ShownBox {
  std::string text;
  std::string caption;
  MsgIcon icon;
  MsgButtons buttons;
  Micros at;  // virtual time when shown
};

class TestUi : public UiHost {
 public:
  explicit TestUi(EventLoop& loop) : loop_(loop) {}

  // Answers for the next message boxes, in order. When none is queued:
  // Ok (or Yes for a yes/no box).
  std::deque<ModalResult> box_answers;
  // Called while a box is on screen, before it is answered (a test may let
  // time pass or act meanwhile).
  std::function<void(const ShownBox&)> on_box;
  // Answers a modal form; by default presses its button with result Ok.
  std::function<ModalResult(TForm&)> on_modal;
  std::optional<std::string> open_file_result;
  std::vector<std::string> open_file_filters;

  std::vector<ShownBox> boxes;
  std::vector<std::string> modal_forms;  // names, in the order shown

  ModalResult MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                         MsgButtons buttons) override;
  ModalResult RunModal(TForm& form) override;
  std::optional<std::string> OpenFileDialog(const std::string& filter) override;
  std::pair<int, int> ScreenSize() const override { return screen; }
  std::pair<int, int> FrameExtra(const TForm&) const override { return frame; }

  std::pair<int, int> screen{1920, 1080};
  std::pair<int, int> frame{6, 29};

 private:
  EventLoop& loop_;
};

}  // namespace tav::test
