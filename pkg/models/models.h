#pragma once
// Records shared by the server kinds: the task a preview would run, and the state
// of a running release task.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/json/decode.h"

namespace models {

struct TaskPreviewItem {
  std::string Name;
  std::vector<TaskPreviewItem> Children;
  bool IsParallel = false;

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("Name", &TaskPreviewItem::Name), F("Children", &TaskPreviewItem::Children),
                           F("IsParallel", &TaskPreviewItem::IsParallel));
  }
};

// The task a preview would run (not the as-code client's TaskInfo).
struct TaskInfo {
  std::string Description;
  std::vector<TaskPreviewItem> Steps;

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("Description", &TaskInfo::Description), F("Steps", &TaskInfo::Steps));
  }
};

struct PreviewResponse {
  std::optional<TaskInfo> Task;
  std::string RawBody;  // the whole reply body, set before decoding

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("Task", &PreviewResponse::Task), F("RawBody", &PreviewResponse::RawBody));
  }
};

// Filled from a polled release task's reply, not decoded from JSON.
struct CurrentStep {
  std::string Name;
  std::string State;
  bool Automated = false;
};

struct TaskState {
  std::string State;
  std::vector<CurrentStep> CurrentSteps;
};

}  // namespace models
