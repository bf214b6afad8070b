// SPDX-License-Identifier: Apache-2.0
// Service access as one interface: endpoint discovery (discovery.h), the authenticated HTTP
// exchange (exchange.h), the job link (job_link.h) and the URL helpers of service calls
// (service_url.h). A file that needs only one of them may include that header alone.
#pragma once

#include "plugin/tfd/discovery.h"
#include "plugin/tfd/exchange.h"
#include "plugin/tfd/job_link.h"
#include "plugin/tfd/service_url.h"
