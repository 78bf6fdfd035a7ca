/*
 * Holds what the states share: empty default handlers, the callbacks that route transfer results
 * to the current state, and the text of the update error box. A callback compares the type id
 * given with the request against the current state and drops the result when they differ, so a
 * late reply does not reach a state of another type. For the box, error text is made valid UTF-8,
 * wrapped by estimated character widths and shortened, and the detail is reduced to file names.
 * Error codes become short names through one of two tables, chosen by the origin of the error.
 */
#include "Launcher/engine/states/state.h"
#include "Launcher/engine/engine.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/patch/patcher.h"
#include "Launcher/engine/telemetry.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/base/error_codes.h"

namespace ktn {

namespace {

// In these units a line holds 40 narrow or 20 wide characters.
constexpr int kLineWidth = 400;
constexpr int kMaxContentLines = 6;
constexpr int kNarrowWidth = 10;
constexpr int kWideWidth = 20;

// Invalid sequences become U+FFFD, so whatever a server sent reaches the box as valid text.
std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The defaults stand for a bad byte: one U+FFFD goes out and one byte is consumed, so decoding
    // picks up again at the very next byte. A stray continuation byte matches none of the branches
    // below and ends up here.
    uint32_t code = 0xfffd;
    size_t length = 1;
    // Continuation bytes after the lead byte, and the lowest code point that needs them.
    int extra = 0;
    uint32_t minimum = 0;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      minimum = 0x80;
      code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      minimum = 0x800;
      code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      minimum = 0x10000;
      code = c & 0x07;
    }
    if (extra > 0) {
      // A sequence cut off by the end of the text is invalid, and this test also keeps the loop
      // inside the string. For E4 BD A0 the code grows from 0x4 over 0x13d to 0x4f60.
      bool valid = i + static_cast<size_t>(extra) < text.size();
      for (int k = 1; valid && k <= extra; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80) {
          valid = false;
        } else {
          code = (code << 6) | (next & 0x3f);
        }
      }
      // Rejects overlong forms, surrogates and values past the Unicode range. C0 80 decodes to 0,
      // below the minimum of 0x80, and so becomes two U+FFFD, one for each byte.
      if (valid && code >= minimum && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff)) {
        length = static_cast<size_t>(extra) + 1;
      } else {
        code = 0xfffd;
      }
    }
    // Code points beyond 16 bits need a surrogate pair: U+1F600 leaves 0xf600, which gives d83d
    // and de00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    // A high surrogate followed by a low one is joined, and the low one is skipped. A surrogate on
    // its own has no valid UTF-8 form and becomes U+FFFD.
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
        text[i + 1] <= 0xdfff) {
      code = 0x10000 + ((code - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      ++i;
    } else if (code >= 0xd800 && code <= 0xdfff) {
      code = 0xfffd;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
  }
  return out;
}

// The round trip leaves valid text as it is and replaces only the broken bytes.
std::string ToValidUtf8(const std::string& text) {
  return Utf16ToUtf8(Utf8ToUtf16(text));
}

int UnitWidth(char16_t c) {
  // Combining marks (Latin, Arabic, Thai) sit on the character before them and take no room.
  if ((c >= 0x0300 && c <= 0x036f) || (c >= 0x064b && c <= 0x065f) || c == 0x0670 || c == 0x0e31 ||
      (c >= 0x0e34 && c <= 0x0e3a) || (c >= 0x0e47 && c <= 0x0e4e)) {
    return 0;
  }
  if ((c >= 0x2e80 && c <= 0xa4cf) || (c >= 0xac00 && c <= 0xd7a3) ||
      (c >= 0xff00 && c <= 0xffef)) {
    return kWideWidth;
  }
  // Surrogates land here too, so a pair counts as two narrow units, as much as one wide character.
  return kNarrowWidth;
}

// Wraps the content into lines of 400 width units the way the box lays it out; past six
// lines it is cut and ends in "...". Returns the number of lines.
int FitContent(std::u16string& content) {
  // Empty content still counts as one line.
  int lines = 1;
  int lineWidth = 0;
  bool haveSpace = false;
  int sinceSpace = 0;
  for (size_t p = 0; p < content.size(); ++p) {
    const char16_t c = content[p];
    const int width = UnitWidth(c);
    if (lineWidth + width > kLineWidth) {
      if (lines >= kMaxContentLines) {
        // Makes room for the dots. With 241 narrow letters and no space, six lines are full at p =
        // 240; the text is cut to 237 and ends at 240 with the dots.
        size_t cut = p > 3 ? p - 3 : 0;
        // Never keep half of a surrogate pair.
        if (cut > 0 && content[cut - 1] >= 0xd800 && content[cut - 1] <= 0xdbff) --cut;
        content.resize(cut);
        content += u"...";
        return lines;
      }
      ++lines;
      // After a space the unfinished word moves down as a whole, so the new line starts with the
      // width it already has: five narrow letters give 50. Without a space, or at a wide
      // character, the break falls right before the current character.
      lineWidth = (width == kWideWidth || !haveSpace) ? 0 : sinceSpace;
    }
    lineWidth += width;
    if (c == u' ') {
      haveSpace = true;
      sinceSpace = 0;
    } else {
      sinceSpace += width;
    }
    // Text can break at a wide character, so a space before it no longer marks the break point.
    if (width == kWideWidth) haveSpace = false;
  }
  return lines;
}

// The file names of the detail's lines, as many as fit below a content of that many lines.
std::string RebuildDetail(const std::string& detail, int contentLines) {
  // Each content line takes 28 of 420 units and each name 19. For the one to six lines that
  // FitContent returns the result is 10: six lines leave 252 / 19 = 13, which is clamped.
  const int allowed = std::clamp((420 - 28 * contentLines) / 19, 0, 10);
  std::vector<std::string> pieces;
  size_t begin = 0;
  // The "<=" lets the loop see the empty piece after a final line break or in an empty detail;
  // empty pieces are dropped below.
  while (begin <= detail.size()) {
    size_t end = detail.find('\n', begin);
    if (end == std::string::npos) end = detail.size();
    std::string piece = detail.substr(begin, end - begin);
    const size_t separator = piece.find_last_of("/\\");
    if (separator != std::string::npos) piece = piece.substr(separator + 1);
    if (!piece.empty()) pieces.push_back(std::move(piece));
    begin = end + 1;
  }
  if (pieces.empty() || allowed == 0) return std::string();
  const size_t count = pieces.size();
  // When names are left out, the last line is kept for the dots: 12 names with 10 allowed give 9
  // names and "...". With a single line allowed, the dots follow the name on that line.
  const size_t keep = count <= static_cast<size_t>(allowed) ? count
                      : allowed == 1                        ? 1
                                                            : static_cast<size_t>(allowed - 1);
  std::string out;
  for (size_t i = 0; i < keep; ++i) {
    if (i > 0) out += "\n";
    out += pieces[i];
  }
  if (count > static_cast<size_t>(allowed)) out += allowed == 1 ? " ..." : "\n...";
  return out;
}

bool IsCurrentStateOfType(Engine& engine, int typeId) {
  const State* current = engine.session().currentState.get();
  return current != nullptr && UserIdOf(current->GetTypeId()) == typeId;
}

}  // namespace

State::State(Engine& engine) : State(engine, UpdatePhase::Game) {}

State::State(Engine& engine, UpdatePhase updatePhase) : phase(updatePhase), engine_(engine) {
  // Constructing any state clears the flag, so ShowUpdateErrorBox must set it after the state it
  // reports exists.
  engine_.context().flags.errorShown = false;
}

State::~State() = default;

StateType State::GetTypeId() const {
  return StateType::NoState;
}

// The defaults ignore their results, so a state overrides only the handlers for the requests it
// sends.
void State::OnFileDownloaded(int, std::string, std::string) {}

void State::OnRequestDone(int, std::string, const char*, int, std::string) {}

void State::OnProbeDone(int, std::string, bool, std::string) {}

void State::OnDownloadProgress(double) {}

void StateFileDoneCallback(Engine& engine, int typeId, int code, std::string url,
                           std::string message) {
  if (!IsCurrentStateOfType(engine, typeId)) return;
  engine.session().currentState->OnFileDownloaded(code, std::move(url), std::move(message));
}

void StateRequestDoneCallback(Engine& engine, int typeId, int code, std::string url,
                              const char* data, int size, std::string message) {
  if (!IsCurrentStateOfType(engine, typeId)) return;
  engine.session().currentState->OnRequestDone(code, std::move(url), data, size,
                                               std::move(message));
}

void StateProbeDoneCallback(Engine& engine, int typeId, int code, std::string url, bool exists,
                            std::string message) {
  if (!IsCurrentStateOfType(engine, typeId)) return;
  engine.session().currentState->OnProbeDone(code, std::move(url), exists, std::move(message));
}

void StateProgressCallback(Engine& engine, int typeId, double speed) {
  // Only the main download feeds the download manager's speed statistics; the state itself
  // is not told.
  if (typeId != UserIdOf(StateType::DownloadFilesState) || !IsCurrentStateOfType(engine, typeId))
    return;
  engine.downloads().AddSpeedSample(speed);
}

std::string ErrorKindName(int code) {
  struct Kind {
    const char* name;
    std::initializer_list<int> codes;
  };
  static const Kind kKinds[] = {
      {"Missing", {platform::kErrorFileNotFound, platform::kErrorPathNotFound}},
      {"Denied", {platform::kErrorAccessDenied}},
      {"NoMemory", {platform::kErrorNotEnoughMemory, platform::kErrorOutOfMemory}},
      {"Occupied", {platform::kErrorSharingViolation, platform::kErrorLockViolation}},
      {"DiskFull", {platform::kErrorHandleDiskFull, platform::kErrorDiskFull}},
      {"PatchFail",
       {kPatchErrorInMemoryFailed, kPatchLoopControlCut, kPatchLoopBadRun, kPatchLoopDiffFailed,
        kPatchLoopExtraTooLong, kPatchLoopExtraFailed, kPatchLoopCancelled, kPatchErrorSameFile}},
      {"BadPatch", {kPatchErrorUnreadable, kPatchErrorBadHeader}},
  };
  for (const Kind& kind : kKinds) {
    for (int listed : kind.codes) {
      if (listed == code) return kind.name;
    }
  }
  // A code that is in no list is shown as its number.
  return std::to_string(code);
}

std::string TransferErrorKindName(int code) {
  switch (code) {
    case DownloadResult::NoHost:
      return "NoHost";
    case DownloadResult::StartFailed:
      return "StartFailed";
    case DownloadResult::TransferFailed:
      return "TransferFailed";
    case DownloadResult::Md5Mismatch:
      return "Md5Mismatch";
    default:
      return std::to_string(code);
  }
}

std::string State::ErrorKind() const {
  // The code alone does not say which table applies, so whoever sets a transfer code in errorCode
  // must set errorOrigin as well.
  return errorOrigin == ErrorOrigin::Transfer ? TransferErrorKindName(errorCode)
                                              : ErrorKindName(errorCode);
}

std::string GetOccupiedText() {
  static const char kKey[] = "STRING_ERROR_UPDATE_FILE_OCCUPIED";
  const std::string text = GetLanguageTable().GetStringUtf8(kKey);
  // An empty text and the key itself both count as a missing translation and give the English
  // text.
  if (text.empty() || text == kKey) {
    return "Update failed because game resources are already in use. Please restart your "
           "computer and try again.";
  }
  return text;
}

void ShowUpdateErrorBox(const State& state, const std::string& noKey, const std::string& yesKey,
                        std::function<void(bool)> callback) {
  std::string head;
  // Code -3 with title "T" and detail "D" gives "-3", a line break and "T(D)". A code of 0 leaves
  // the first line out.
  if (state.errorCode != 0) head = std::to_string(state.errorCode) + "\n";
  head += state.errorTitle;
  if (!state.errorDetail.empty()) head += "(" + state.errorDetail + ")";
  head = ToValidUtf8(head);

  // The event carries the complete text, even when the box below shows only the shortened form.
  SendLauncherEvent(state.engine().context(), head, "", "", "exception", "", true);
  state.engine().context().flags.errorShown = true;

  MessageBoxRequest request;
  request.titleKey = "STRING_ERROR_NOTICE";
  request.hasDetail = true;
  // Without extra text the box shows the general message and the whole error as its detail. With
  // it, the extra text and title become the content, and the detail shrinks to the file names that
  // fit below.
  if (state.extraText.empty()) {
    request.contentText = ToValidUtf8(GetLanguageTable().GetStringUtf8("STRING_ERROR_UPDATE"));
    request.detailText = head;
  } else {
    std::string content = state.extraText;
    if (!state.errorTitle.empty()) content += " (" + state.errorTitle + ")";
    std::u16string wide = Utf8ToUtf16(content);
    const int lines = FitContent(wide);
    request.contentText = Utf16ToUtf8(wide);
    request.detailText = ToValidUtf8(RebuildDetail(state.errorDetail, lines));
  }
  request.noKey = noKey;
  request.yesKey = yesKey;
  // The callback is moved into the request and does not refer to the state, which may be gone by
  // the time the user answers. An empty callback is allowed, and any nonzero answer counts as yes.
  request.callback = [callback = std::move(callback)](int answer) {
    if (callback) callback(answer != 0);
  };
  request.swapButtons = false;
  ShowMessageBox(std::move(request));
}

}  // namespace ktn
