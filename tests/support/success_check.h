// What a whole run must show of its success: the text only after the
// restarted TA reported the image's version.
#pragma once

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "sim/ta_model.h"
#include "support/run_probe.h"
#include "support/scenario.h"

namespace tav::test {

// The success text (`complete_text`) only after the restarted TA answered "AT\I" with the
// image's version and OK, and only then.
inline ::testing::AssertionResult SuccessOnlyWithTheNewVersion(const Scenario& s, const std::string& complete_text) {
  const auto& boxes = s.rig.ui.boxes;
  std::size_t shown = boxes.size();
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i].text == complete_text) shown = i;
  if (shown == boxes.size()) return ::testing::AssertionSuccess();

  if (s.ta.LoadComCount() < 1) return ::testing::AssertionFailure() << "success without a load";
  if (s.ta.Version() != s.image_spec.version)
    return ::testing::AssertionFailure() << "success, but the TA runs " << s.ta.Version();
  const auto queries = CommandsOf(s.ta, sim::Step::VersionAfterLoad);
  if (queries.empty()) return ::testing::AssertionFailure() << "success without a version query after the load";
  const auto& cmds = s.ta.Commands();
  const std::size_t q = queries.back();
  const Micros to = q + 1 < cmds.size() ? cmds[q + 1].time : Micros::max();
  std::string reply = TaBytesBetween(s.ta, cmds[q].time, to);
  std::erase(reply, '\0');  // the port drops NULs
  if (reply.size() < 6 || reply.compare(2, 4, s.image_spec.version) != 0 || reply.find("\r\nOK\r\n") == std::string::npos)
    return ::testing::AssertionFailure() << "success after the reply \"" << sim::EscapeBytes(reply) << "\"";
  if (boxes[shown].at < cmds[q].time) return ::testing::AssertionFailure() << "success before the version query";
  return ::testing::AssertionSuccess();
}

}  // namespace tav::test
