/*
 * Enters the monitor's local and remote request handlers with the two endpoints, trying each entry
 * even after one has failed.
 */
#include "monitor/request_registration.h"

#include "monitor/event_requests.h"
#include "monitor/query_requests.h"
#include "monitor/sync_point_wait.h"
#include "monitor/wait_requests.h"
#include "transport/instance_endpoint.h"
#include "transport/remote_messaging.h"

int mon_entreq() {
    int r = 0;
    r |= cm_entf(L_QRY1, mon_lqry1);
    r |= cm_entf(L_RQRY1, mon_lqry1);
    r |= cm_entf(L_RDEVT, mon_rdevt);
    r |= cm_entf(L_WTEVT, mon_lwtevt);
    r |= cm_entf(L_WTSYN, mon_lwtsyn);
    r |= cmr_entf(R_QRY1, mon_rqry1, mon_rqry1a);
    r |= cmr_entf(R_WTEVT, mon_rwtevt, mon_rwtevtack);
    // The ORed results stay negative once one of them was.
    return r < 0 ? -1 : 0;
}
