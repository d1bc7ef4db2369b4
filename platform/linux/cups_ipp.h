#pragma once

#include "spooler.h"

#include <QByteArray>

#include <cups/cups.h>

#include <memory>

// What the CUPS layers share for IPP requests.

struct IppDeleter
{
    void operator()(ipp_t *ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

inline bool succeeded(ipp_status_t status)
{
    return status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// A job state of the scheduler; a held job whose document is still arriving
// is spooling.
inline SpoolerJobStates::State spoolerJobState(int state, bool incoming = false)
{
    switch (state) {
    case IPP_JSTATE_HELD:
        return incoming ? SpoolerJobStates::Spooling : SpoolerJobStates::Held;
    case IPP_JSTATE_PROCESSING:
        return SpoolerJobStates::Processing;
    case IPP_JSTATE_STOPPED:
        return SpoolerJobStates::Stopped;
    case IPP_JSTATE_CANCELED:
        return SpoolerJobStates::Canceled;
    case IPP_JSTATE_ABORTED:
        return SpoolerJobStates::Aborted;
    case IPP_JSTATE_COMPLETED:
        return SpoolerJobStates::Completed;
    default:
        return SpoolerJobStates::Pending;
    }
}

// Walks the groups of one tag in an answer (the jobs of a job listing, the
// events of a notification): `onAttribute(name, attr)` sees each named
// attribute of such a group, `endGroup()` runs at every group boundary and
// once at the end, so it must ignore an empty group.
template <typename OnAttribute, typename EndGroup>
void forEachGroupAttribute(ipp_t *response, ipp_tag_t group, OnAttribute onAttribute, EndGroup endGroup)
{
    for (ipp_attribute_t *attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response)) {
        if (ippGetGroupTag(attr) != group || !ippGetName(attr)) {
            endGroup();
            continue;
        }
        onAttribute(QByteArray(ippGetName(attr)), attr);
    }
    endGroup();
}
