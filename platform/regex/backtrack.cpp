#include <cstdint>
#include <memory>

#include "platform/gofmt/gofmt.h"
#include "platform/regex/regex.h"
#include <pcre2.h>

namespace platform::regex {

namespace {

// Backtracking frames may not take more than this (KiB); the library's own
// default would allow gigabytes.
constexpr std::uint32_t kHeapLimitKiB = 256 * 1024;

std::string EngineMessage(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return gofmt::Sprintf("error %d", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct Budget {
  std::chrono::steady_clock::time_point deadline;
  unsigned calls = 0;
};

// Called before every item of the pattern; the clock is read every 256 calls,
// which keeps its cost small against the match itself.
int ClockCallout(pcre2_callout_block*, void* data) {
  auto* budget = static_cast<Budget*>(data);
  if ((++budget->calls & 0xFF) != 0) return 0;
  return std::chrono::steady_clock::now() > budget->deadline ? PCRE2_ERROR_CALLOUT : 0;
}

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};

}  // namespace

bool BacktrackSearch(std::string_view pattern, std::string_view text, std::chrono::nanoseconds budget) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // Interpreted, never JIT: the pattern is compiled for one match, and the
  // clock callout must see every step.
  std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(
      reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_AUTO_CALLOUT, &errorCode, &errorOffset, nullptr));
  if (!code) {
    throw BacktrackCompileError(gofmt::Sprintf("%s at offset %d", EngineMessage(errorCode), errorOffset));
  }
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  std::unique_ptr<pcre2_match_context, MatchContextFree> context(pcre2_match_context_create(nullptr));
  if (!data || !context) throw BacktrackMatchError("out of memory");
  Budget clock{std::chrono::steady_clock::now() + budget};
  pcre2_set_match_limit(context.get(), UINT32_MAX);
  pcre2_set_depth_limit(context.get(), UINT32_MAX);
  pcre2_set_heap_limit(context.get(), kHeapLimitKiB);
  pcre2_set_callout(context.get(), ClockCallout, &clock);

  const char* subject = text.data() == nullptr ? "" : text.data();
  int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject), text.size(), 0, 0, data.get(), context.get());
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc == PCRE2_ERROR_CALLOUT) {
    throw BacktrackMatchError(gofmt::Sprintf("match time-out after %v", budget));
  }
  throw BacktrackMatchError(EngineMessage(rc));
}

}  // namespace platform::regex
