// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PanelAdaptor.h"

// The generated adaptor, less one hazard: QtDBus keeps its slot cache in a dynamic property named
// _qdbus_slotCache on every adaptor, and Properties.Get hands out an adaptor's dynamic properties.
// That value cannot be marshalled, so a Get of it went unanswered and cost the panel its
// connection to the bus. Declared here, read-only and always empty, the property is neither written
// by QtDBus nor served; introspection still comes from the interface file.
class PanelBusAdaptor : public PanelAdaptor
{
    Q_OBJECT
    Q_PROPERTY(QVariant _qdbus_slotCache READ noSlotCache)
public:
    using PanelAdaptor::PanelAdaptor;
    QVariant noSlotCache() const { return {}; }
};
