// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// How the panel application reaches its operator. The window answers with message boxes; without
// one (a test, a panel run without a display) nothing is asked and the text goes to the log.
class OperatorPrompt
{
public:
    virtual ~OperatorPrompt() = default;

    // Shows `text` and returns once the operator has read it.
    virtual void tell(const QString &text) = 0;
    // Whether the operator is being asked something right now: a request from elsewhere served
    // while they answer would run in the middle of what asked them.
    virtual bool asking() const = 0;
};
