/*
 * Registers four widget-side functions with three services as callbacks. clearAllSessions is
 * passed without an object, so clearing sessions needs no open chat page.
 */
#include "presenters.h"

#include "components/toast_widget.h"
#include "components/update_sheet.h"
#include "screens/dash/settings/support/crisp_chat_page.h"
#include "services/crisp_helper.h"
#include "services/toast.h"
#include "services/update_checker.h"

void installPresenters() {
    AppToast::setPresenter(presentToast);
    UpdateChecker::setSheetPresenter(presentUpdateSheet);
    CrispHelper::setPageOpener(openCrispChatPage);
    CrispHelper::setSessionClearer(CrispChatPage::clearAllSessions);
}
