/*
 * Scripted dialog for tests: records each call, then answers from the queue, else by button set.
 */
#include "common/messagedialog.h"

namespace msg {

int ScriptedMessageDialog::show(const QString& text, int icon, int buttons, const QString& title,
                                int, int) {
    shown_.append({text, icon, buttons, title});
    if (!answers_.isEmpty())
        return answers_.takeFirst();
    // Any button set other than YesNo gets OkPressed; the two trailing arguments are not used.
    return buttons == YesNo ? No : OkPressed;
}

} // namespace msg
