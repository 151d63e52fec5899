// SPDX-License-Identifier: Apache-2.0
// The page's entry points. The page calls each through its one queue, so a
// call never enters the module while another is suspended in an await.
#include "WebUsbBackend.h"
#include "WebView.h"

#include "dialog/DialogTexts.h"
#include "dialog/MainDialog.h"

#include <emscripten.h>

#include <memory>

namespace {

struct Page {
    velm::web::WebUsbBackend backend;
    velm::web::WebGuiThread gui;
    velm::web::WebView view;
    velm::dialog::MainDialog dialog{view, gui, backend};
};

Page* page = nullptr;

} // namespace

// clang-format off
EM_JS(void, velm_define_text, (), {
    // A text for C++, allocated with malloc; the receiver frees it.
    Module.velmText = (text) => {
        const size = lengthBytesUTF8(text) + 1;
        const pointer = _malloc(size);
        stringToUTF8(text, pointer, size);
        return pointer;
    };
});
// clang-format on

extern "C" {

EMSCRIPTEN_KEEPALIVE void web_start()
{
    velm_define_text();
    page = new Page;
    page->view.SetRefusalLog([](const std::string& line) { page->dialog.Platform().AppendLog(line); });
    // The job runs inside the call that starts it: its awaits yield to the page.
    page->dialog.Runner().SetLauncher([](std::function<void()> job) { job(); });
    page->dialog.Start();
    page->dialog.OnShown();
}

EMSCRIPTEN_KEEPALIVE void web_run_woken(int id) { page->gui.RunWoken(id); }

EMSCRIPTEN_KEEPALIVE void web_devices_changed()
{
    page->backend.NotifyChange();
    page->dialog.OnDevicesChanged();
}

EMSCRIPTEN_KEEPALIVE void web_device_chosen(int index) { page->dialog.OnDeviceChosen(index); }
EMSCRIPTEN_KEEPALIVE void web_erase_chosen(int mode) { page->dialog.OnEraseChosen(static_cast<velm::EraseMode>(mode)); }
EMSCRIPTEN_KEEPALIVE void web_program_toggled(int on) { page->dialog.OnProgramToggled(on != 0); }
EMSCRIPTEN_KEEPALIVE void web_verify_toggled(int on) { page->dialog.OnVerifyToggled(on != 0); }
EMSCRIPTEN_KEEPALIVE void web_run_app_toggled(int on) { page->dialog.OnRunAppToggled(on != 0); }
EMSCRIPTEN_KEEPALIVE void web_option_bytes_toggled(int on) { page->dialog.OnOptionBytesToggled(on != 0); }
EMSCRIPTEN_KEEPALIVE void web_open_clicked() { page->dialog.OnOpenClicked(); }
EMSCRIPTEN_KEEPALIVE int web_load_image(const char* path) { return page->dialog.LoadImage(path) ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int web_start_job(int operation)
{
    return page->dialog.StartJob(static_cast<velm::Operation>(operation)) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE void web_about() { page->dialog.OnAbout(); }
EMSCRIPTEN_KEEPALIVE void web_log_scrolled(int atEnd) { page->dialog.OnLogScrolled(atEnd != 0); }
EMSCRIPTEN_KEEPALIVE void web_close_request(int accepted) { page->dialog.OnCloseRequest(accepted != 0); }
// The caption and the About box's line, from the dialog layer's table.
EMSCRIPTEN_KEEPALIVE const char* web_window_title()
{
    static const std::string title = velm::dialog::texts::WindowTitle();
    return title.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* web_about_name()
{
    static const std::string name = velm::dialog::texts::AboutNameLine();
    return name.c_str();
}
EMSCRIPTEN_KEEPALIVE int web_job_active() { return page->dialog.JobActive() ? 1 : 0; }

} // extern "C"
