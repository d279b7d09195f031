/*
 * Hands out one process-wide emitter, built on first use and never destroyed.
 */
#include "services/session_events.h"

SessionEvents &SessionEvents::instance() {
    static SessionEvents *events = new SessionEvents;
    return *events;
}
