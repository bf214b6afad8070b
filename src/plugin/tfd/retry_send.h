// SPDX-License-Identifier: Apache-2.0
// A request sent through the current transport, and sent again under TFD_RETRIES while the retry
// rule allows and the run's budget lasts.
#pragma once

#include "base/error.h"
#include "kit/net/http_transport.h"
#include "kit/trace/trace.h"

namespace tfd {

/// Sends `request`; under TFD_RETRIES sends it again while its outcome is retryable and the wait
/// ends within the budget counted from the run's first attempt. Each retry is announced on the
/// error stream and in `log`; the run record keeps the attempts of the last request. The last
/// outcome is returned. `request.Failure` is pointed at a slot of this call.
base::Result<kit::net::TransportResponse> SendWithRetries(kit::net::TransportRequest& request,
                                                          kit::trace::Printer& log);

}  // namespace tfd
