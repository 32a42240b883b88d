// Installs the monitor's request handlers: local classes 1 and 2 (queries),
// 9 (L_RDEVT), 11 (L_WTEVT) and 12 (L_WTSYN); remote classes 1 (R_QRY1 / R_RQRY1A) and
// 5 (R_WTEVT / R_WTEVT_ACK). Called once the local and remote endpoints
// exist.
#pragma once

// 0, or -1 when an entry could not be installed.
int mon_entreq();
