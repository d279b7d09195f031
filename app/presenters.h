#pragma once
// Connects the services that show something on screen to the widgets that show it:
// toasts (components/toast_widget), the update sheet (components/update_sheet) and the
// support chat page (screens/dash/settings/crisp_chat_page). Services include no
// widget; the application calls this once at start.

void installPresenters();
