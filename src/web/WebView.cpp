// SPDX-License-Identifier: Apache-2.0
#include "WebView.h"

#include "dialog/AddressSizeForm.h"
#include "dialog/DialogTexts.h"
#include "dialog/OptionBytesEditor.h"

#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

// clang-format off
EM_JS(void, velm_view_devices, (const char* json, int selected), {
    Module.view.showDevices(JSON.parse(UTF8ToString(json)), selected);
});
// Flags cross into JavaScript as ints, so !! turns them back into booleans for the view. The erase
// choice stays a number, because it picks one of several modes.
EM_JS(void, velm_view_choices, (int program, int verify, int optionBytes, int runApp, int erase), {
    Module.view.showChoices({program: !!program, verify: !!verify, optionBytes: !!optionBytes, runApp: !!runApp, erase});
});
EM_JS(void, velm_view_enable, (int enable), { Module.view.enableJobControls(!!enable); });
EM_JS(void, velm_view_board_request, (int enable), { Module.view.enableBoardRequest(!!enable); });
EM_JS(void, velm_view_path, (const char* path), { Module.view.showImagePath(UTF8ToString(path)); });
EM_JS(void, velm_view_append, (const char* text, int follow), { Module.view.appendLog(UTF8ToString(text), !!follow); });
EM_JS(void, velm_view_clear, (), { Module.view.clearLog(); });
// The bar's state (range, position, caption's address and length, and
// whether the page has a frame coming) stays in the module's memory: the page
// reads it when it draws, and is called only when no frame is coming.
EM_JS(void, velm_view_progress, (std::int32_t* state), {
    Module.view.showProgress(() => {
        const at = state >> 2;
        HEAP32[at + 4] = 0;
        return {upper: HEAP32[at], position: HEAP32[at + 1], caption: UTF8ToString(HEAP32[at + 2], HEAP32[at + 3])};
    });
});
EM_JS(void, velm_view_background, (int red, int green, int blue), { Module.view.showProgressBackground(red, green, blue); });
// One import serves three calls, told apart by number: 0 from RememberFocus, 1 from RestoreFocus,
// 2 from ForgetFocus. The page's focus() must keep the same numbering.
EM_JS(void, velm_view_focus, (int what), { Module.view.focus(what); });
EM_JS(void, velm_view_write_setting, (const char* name, const char* value), {
    Module.view.writeSetting(UTF8ToString(name), UTF8ToString(value));
});
// A missing setting comes back as a null pointer, while a stored empty text is a real allocation,
// so the caller can tell the two apart. String() also covers a page that hands back a number.
// Module.velmText must exist by now, which is why web_start defines it before anything else.
EM_JS(char*, velm_view_read_setting, (const char* name), {
    const value = Module.view.readSetting(UTF8ToString(name));
    return value === null || value === undefined ? 0 : Module.velmText(String(value));
});
EM_JS(void, velm_view_close, (int accepted), { Module.view.closeWindow(!!accepted); });
EM_JS(void, velm_view_job_ended, (int result), { Module.view.jobEnded(result); });
// Returns at once. The page later hands the id back through web_run_woken, which ends in
// WebGuiThread::RunWoken.
EM_JS(void, velm_view_wake, (int id, int delay), { Module.view.wake(id, delay); });
// The chosen file's path in the module's file system; or, when the browser
// could not read the file, the line that says why, with *refused set.
EM_ASYNC_JS(char*, velm_view_open_file, (int* refused), {
    const choice = await Module.view.chooseOpenFile();
    HEAP32[refused >> 2] = choice && choice.refused ? 1 : 0;
    if (!choice)
        return 0;
    return Module.velmText(choice.refused || choice.path);
});
// Two values travel in one text: the filter number, a newline, then the path. The number goes
// first because it can't contain a newline, so the first newline is the separator whatever the
// path holds. A cancelled choice gives null.
EM_ASYNC_JS(char*, velm_view_save_file, (), {
    const choice = await Module.view.chooseSaveFile();
    return choice ? Module.velmText(choice.filter + '\n' + choice.path) : 0;
});
EM_ASYNC_JS(int, velm_view_ask, (const char* question), { return (await Module.view.askYesNo(UTF8ToString(question))) ? 1 : 0; });
EM_ASYNC_JS(char*, velm_view_address_size, (const char* address, const char* size), {
    const answer = await Module.view.askAddressAndSize(UTF8ToString(address), UTF8ToString(size));
    return answer ? Module.velmText(answer.address + '\n' + answer.size) : 0;
});
// Takes the field rows as JSON and answers with a JSON array of strings, which EditOptionBytes
// matches to the fields by position. Null means the dialog was cancelled.
EM_ASYNC_JS(char*, velm_view_option_bytes, (const char* json), {
    const texts = await Module.view.editOptionBytes(JSON.parse(UTF8ToString(json)));
    return texts ? Module.velmText(JSON.stringify(texts)) : 0;
});
EM_ASYNC_JS(void, velm_view_about, (), { await Module.view.showAbout(); });
// Suspends the calling C++ through ASYNCIFY until the timer fires, so the page can draw and handle
// events during the pause.
EM_ASYNC_JS(void, velm_view_sleep, (int ms), { await new Promise((resolve) => setTimeout(resolve, ms)); });
// clang-format on

namespace velm::web {
namespace {

// A text the page allocated with malloc, taken over and freed here.
std::optional<std::string> TakeText(char* text)
{
    // Null is the page's "no answer" and becomes nullopt. An empty text still yields an engaged
    // optional, so callers must test the optional and not the length.
    if (text == nullptr)
        return std::nullopt;
    std::string result(text);
    std::free(text);
    return result;
}

// Writes one text as a quoted JSON string, built so that JSON.parse on the page gives the same
// text back.
std::string Json(const std::string& text)
{
    std::string out = "\"";
    // The unsigned type matters: as a signed char, the bytes of a UTF-8 sequence would be
    // negative, pass the test for control characters and be escaped wrongly. Here they are copied
    // through unchanged.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Joins the escaped texts with commas: a and b give ["a","b"], and an empty vector gives [], which
// is still valid JSON.
std::string Json(const std::vector<std::string>& texts)
{
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i)
        out += (i ? "," : "") + Json(texts[i]);
    return out + "]";
}

// The page's JSON answer for the option-byte editor: an array of strings,
// as Json() writes them.
std::vector<std::string> ParseTexts(const std::string& json)
{
    std::vector<std::string> texts;
    std::size_t i = json.find('[');
    while (i != std::string::npos && i < json.size()) {
        // At the top of each round i stands on the opening bracket or on the closing quote of the
        // last text, so the search starts one further and skips the comma. In ["a","b"] it stops
        // at 1, then at 5, then at the bracket at 8, which ends the list. A bracket inside a text
        // is consumed by the inner loop and ends nothing.
        i = json.find_first_of("\"]", i + 1);
        if (i == std::string::npos || json[i] == ']')
            break;
        std::string text;
        for (++i; i < json.size() && json[i] != '"'; ++i) {
            if (json[i] == '\\' && i + 1 < json.size()) {
                ++i;
                if (json[i] == 'u' && i + 4 < json.size()) {
                    text += static_cast<char>(std::stoi(json.substr(i + 1, 4), nullptr, 16));
                    i += 4;
                } else if (json[i] == 'n') {
                    text += '\n';
                } else {
                    text += json[i];
                }
            } else {
                text += json[i];
            }
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

} // namespace

void WebGuiThread::RunAndWait(const std::function<void()>&)
{
    // Every call of the job comes on the page's thread and runs directly.
    throw std::logic_error("the page has one thread: nothing waits for another");
}

// Parks the task under a fresh number and gives the page only that number, since a std::function
// can't cross into JavaScript. The task runs when RunWoken gets the number back, not inside this
// call.
void WebGuiThread::Wake(std::function<void()> task, std::chrono::milliseconds delay)
{
    const int id = nextWake_++;
    woken_.emplace(id, std::move(task));
    velm_view_wake(id, static_cast<int>(delay.count()));
}

void WebGuiThread::Sleep(std::chrono::milliseconds duration)
{
    velm_view_sleep(static_cast<int>(duration.count()));
}

void WebGuiThread::RunWoken(int id)
{
    const auto found = woken_.find(id);
    if (found == woken_.end())
        return;
    // The task is moved out and its entry erased before it runs, so it runs at most once and may
    // itself call Wake. An id that is not in the map is ignored.
    auto task = std::move(found->second);
    woken_.erase(found);
    task();
}

void WebView::ShowDeviceEntries(const std::vector<std::string>& entries, int selected)
{
    velm_view_devices(Json(entries).c_str(), selected);
}

void WebView::ShowDownloadChoices(const dialog::DownloadChoices& choices)
{
    velm_view_choices(choices.program, choices.verify, choices.optionBytes, choices.runApp,
                      static_cast<int>(choices.erase));
}

void WebView::EnableJobControls(bool enable) { velm_view_enable(enable); }
void WebView::EnableBoardRequest(bool enable) { velm_view_board_request(enable); }
void WebView::ShowImagePath(const std::string& path) { velm_view_path(path.c_str()); }
void WebView::AppendLogText(const std::string& text, bool followEnd) { velm_view_append(text.c_str(), followEnd); }
void WebView::ClearLogText() { velm_view_clear(); }

void WebView::ShowProgress(const dialog::ProgressChange& change)
{
    // A job changes the bar once a packet; the page draws once a frame.
    if (change.upper)
        bar_[0] = *change.upper;
    // Parts of the change that are absent keep their last value, so a caller can move the position
    // without repeating the range or caption.
    if (change.position)
        bar_[1] = *change.position;
    if (change.caption)
        caption_ = *change.caption;
    // Assigning the caption may move its buffer, so address and length are stored afresh on each
    // call, after the assignment. The page reads them only when it draws.
    bar_[2] = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(caption_.c_str()));
    bar_[3] = static_cast<std::int32_t>(caption_.size());
    // Slot 4 merges updates: the first change sets it and calls the page, later ones only
    // overwrite the numbers in place. The page's reader clears it when it draws, so the next
    // change asks for a new frame. With ten changes between two frames the page is called once and
    // draws the last state. The page keeps the address of bar_ meanwhile, so this view must not
    // move or be destroyed while a frame is pending.
    if (bar_[4] == 0) {
        bar_[4] = 1;
        velm_view_progress(bar_.data());
    }
}

void WebView::ShowProgressBackground(Rgb color) { velm_view_background(color.red, color.green, color.blue); }
void WebView::RememberFocus() { velm_view_focus(0); }
void WebView::RestoreFocus() { velm_view_focus(1); }
void WebView::ForgetFocus() { velm_view_focus(2); }

std::optional<std::string> WebView::ChooseOpenFile()
{
    int refused = 0;
    auto answer = TakeText(velm_view_open_file(&refused));
    // The returned text is a path or a reason, and only the flag tells which. A plain cancel
    // leaves the flag at 0 with no text, so nullopt passes through here.
    if (!refused)
        return answer;
    // The choice ends there, as a cancelled one does, with the reason logged.
    if (answer && refusalLog_)
        refusalLog_(*answer);
    return std::nullopt;
}

std::optional<Platform::SaveChoice> WebView::ChooseSaveFile()
{
    const auto answer = TakeText(velm_view_save_file());
    if (!answer)
        return std::nullopt;
    // Splits at the first newline: "1\n/out.bin" gives filter index 1 and path /out.bin. The part
    // before it must be a number, or std::stoi throws.
    const std::size_t split = answer->find('\n');
    if (split == std::string::npos)
        return std::nullopt;
    return Platform::SaveChoice{answer->substr(split + 1), std::stoi(answer->substr(0, split))};
}

bool WebView::AskYesNo(const std::string& question) { return velm_view_ask(question.c_str()) != 0; }

bool WebView::AskAddressAndSize(dialog::AddressSizeForm& form)
{
    const auto answer = TakeText(velm_view_address_size(form.addressText.c_str(), form.sizeText.c_str()));
    if (!answer)
        return false;
    // On cancel the form was left untouched above. Without a newline the whole answer is the
    // address and the size becomes empty.
    const std::size_t split = answer->find('\n');
    form.addressText = answer->substr(0, split);
    form.sizeText = split == std::string::npos ? std::string() : answer->substr(split + 1);
    return true;
}

bool WebView::EditOptionBytes(OptionByteImage& image, std::uint16_t chipId)
{
    dialog::OptionBytesEditor editor(image, chipId);
    // The rows as the page draws them: groups of fields, each with its
    // choices and whether it takes typed text.
    std::string json = "[";
    // Counts on across the groups and is not reset for each one: with groups of 3 and 2 fields,
    // the second group starts at 3. The page's answer is matched by this same flat number, so it
    // must list its texts in the order drawn.
    int field = 0;
    for (std::size_t g = 0; g < editor.Groups().size(); ++g) {
        const auto& group = editor.Groups()[g];
        json += (g ? "," : "") + std::string("{\"title\":") + Json(group.title) + ",\"fields\":[";
        for (std::size_t f = 0; f < group.fields.size(); ++f, ++field) {
            const OptionField& row = editor.Field(field);
            json += (f ? "," : "") + std::string("{\"name\":") + Json(row.name) + ",\"text\":"
                + Json(editor.FieldText(field)) + ",\"choices\":" + Json(row.choices) + ",\"description\":"
                + Json(row.description) + ",\"typed\":" + (row.acceptsTypedText ? "true" : "false") + "}";
        }
        json += "]}";
    }
    json += "]";
    // json is a local of the suspended call, so its buffer stays valid while the page's dialog is
    // open.
    const auto answer = TakeText(velm_view_option_bytes(json.c_str()));
    if (!answer)
        return false;
    const std::vector<std::string> texts = ParseTexts(*answer);
    // Bounded by both counts: a shorter answer leaves the remaining fields as they were, and
    // surplus texts are dropped. A cancelled dialog never gets here, so neither SetFieldText nor
    // Apply runs for it.
    for (int i = 0; i < editor.FieldCount() && i < static_cast<int>(texts.size()); ++i)
        editor.SetFieldText(i, texts[static_cast<std::size_t>(i)]);
    editor.Apply();
    return true;
}

void WebView::ShowAbout() { velm_view_about(); }

std::optional<int> WebView::ReadSettingInt(const std::string& name)
{
    const auto text = TakeText(velm_view_read_setting(name.c_str()));
    if (!text)
        return std::nullopt;
    try {
        std::size_t used = 0;
        const int value = std::stoi(*text, &used);
        // The whole text must be a number: "12px" stops after 2 of 4 characters and counts as no
        // setting. Text without digits or out of int's range makes std::stoi throw, which ends in
        // the same nullopt.
        if (used == text->size())
            return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void WebView::WriteSettingInt(const std::string& name, int value)
{
    velm_view_write_setting(name.c_str(), std::to_string(value).c_str());
}

void WebView::WriteSettingString(const std::string& name, const std::string& value)
{
    velm_view_write_setting(name.c_str(), value.c_str());
}

std::string WebView::DialogTexts()
{
    namespace texts = dialog::texts;
    // The keys are the names the page looks the texts up by, so renaming one means changing the
    // page too.
    const std::pair<const char*, std::string> entries[] = {
        {"questionTitle", std::string(texts::kQuestionTitle)},
        {"addressSizeTitle", std::string(texts::kAddressSizeTitle)},
        {"addressLabel", std::string(texts::kAddressLabel)},
        {"sizeLabel", std::string(texts::kSizeLabel)},
        {"optionBytesTitle", std::string(texts::kOptionBytesTitle)},
        {"nameColumn", std::string(texts::kNameColumn)},
        {"functionColumn", std::string(texts::kFunctionColumn)},
        {"ok", std::string(texts::kOk)},
        {"cancel", std::string(texts::kCancel)},
        {"aboutTitle", std::string(texts::kAboutTitle)},
        {"aboutPurpose", std::string(texts::kAboutPurpose)},
    };
    std::string json = "{";
    // Only the opening brace is there before the first entry, so a size above 1 means a comma is
    // due.
    for (const auto& [key, text] : entries)
        json += (json.size() > 1 ? "," : "") + Json(key) + ":" + Json(text);
    return json + "}";
}

void WebView::CloseWindow(bool accepted) { velm_view_close(accepted); }
void WebView::JobEnded(ResultCode result) { velm_view_job_ended(static_cast<int>(CodeValue(result))); }

} // namespace velm::web

// The small dialogs' texts, for the page's copies of their templates.
extern "C" EMSCRIPTEN_KEEPALIVE const char* web_dialog_texts()
{
    // Built on the first call and kept, so the returned pointer stays valid and the page must not
    // free it.
    static const std::string texts = velm::web::WebView::DialogTexts();
    return texts.c_str();
}
