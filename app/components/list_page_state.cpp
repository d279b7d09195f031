/*
 * Moves a page between loading, loaded and failed, and emits changed once the fields are set.
 */
#include "components/list_page_state.h"

#include "platform/localization.h"
#include "services/request.h"

ListPageState::ListPageState(Rules rules, QObject *parent) : QObject(parent), m_rules(std::move(rules)) {}

void ListPageState::beginLoad() {
    // While earlier rows stay, nothing changes or is announced here; endLoad reports the outcome.
    if (m_rules.keepRowsWhileLoading && !empty()) return;
    m_loading = true;
    m_error.reset();
    emit changed();
}

void ListPageState::endLoad(const std::exception_ptr &failure) {
    m_loading = false;
    if (failure) m_error = extractErrorMessage(failure, translate(m_rules.fallbackKey));
    else m_error.reset();
    emit changed();
}
