// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigSync.h"

#include "HamlibTables.h"
#include "Log.h"

#include <cmath>
#include <optional>

namespace {

// Mirrors the state of a rig behind rigctld in a map of named values and passes client requests on
// to it. Polling runs in cycles: startCycle queues questions, their callbacks fill m_reading, and
// finishCycle derives the published values and hands them to commit, which signals the
// differences. Requests travel through request() in a queue of their own, and a successful one
// brings the next cycle forward. When the connection closes, the running cycle is dropped, CAT
// goes to 0 and a retry timer starts. The callbacks share m_outstanding, which must return to zero
// for a cycle to end.
const QString kFreq = QStringLiteral("Freq");
const QString kTXFreq = QStringLiteral("TXFreq");
const QString kMode = QStringLiteral("Mode");
const QString kFilter = QStringLiteral("Filter");
const QString kVFO = QStringLiteral("VFO");
const QString kSplit = QStringLiteral("Split");
const QString kPTT = QStringLiteral("PTT");
const QString kSMeter = QStringLiteral("SMeter");
const QString kTransceiver = QStringLiteral("Transceiver");
const QString kCAT = QStringLiteral("CAT");
const QString kBand = QStringLiteral("Band");
const QString kMemory = QStringLiteral("Memory");
const QString kClarOffset = QStringLiteral("ClarOffset");
const QString kRXClar = QStringLiteral("RXClar");
const QString kTXClar = QStringLiteral("TXClar");
const QString kRPT = QStringLiteral("RPT");
const QString kRPTOffset = QStringLiteral("RPTOffset");
const QString kTuner = QStringLiteral("Tuner");
const QString kLockedDial = QStringLiteral("LockedDial");
// Beside Mode and Filter: the rig's own words for its mode and passband.
const QString kRigMode = QStringLiteral("RigMode");
const QString kRigWidth = QStringLiteral("RigWidth");

// Internal readings that feed derived values but are not Rigbus properties themselves.
const QString kRitHz = QStringLiteral("_ritHz");
const QString kXitHz = QStringLiteral("_xitHz");
const QString kStrength = QStringLiteral("_strength");

// Readings in a row thrown away because a request went out while they were taken.
constexpr int kMaxDiscardedReadings = 3;

// Hamlib's "not implemented" and "not available": the rig will never answer this question.
bool neverAvailable(int code)
{
    return code == -4 || code == -11;
}

// A frequency a client asked for, in whole Hz, when it is one a rig could be tuned to.
std::optional<qint64> hzFromMHz(double mhz)
{
    // The finite check comes first because NaN would pass both comparisons. Rounding rather than
    // truncating keeps a product that lands just below a whole hertz from losing one, so
    // 14.0740004 MHz gives 14074000 Hz.
    if (!std::isfinite(mhz) || mhz <= 0 || mhz > 100'000)
        return std::nullopt;
    return std::llround(mhz * 1e6);
}

// Parses as a double so that an answer such as "-73" or "600.0" is accepted alike. The 2e9 limit
// keeps the rounded result inside a 32-bit int, whose maximum is 2147483647.
std::optional<int> intValue(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || std::fabs(value) > 2e9)
        return std::nullopt;
    return int(std::lround(value));
}

// The 64-bit counterpart of intValue, for frequencies that can exceed the int range. Negative
// numbers are refused, while zero still counts as a value.
std::optional<qint64> hzValue(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > 1e12)
        return std::nullopt;
    return std::llround(value);
}

QString mhzText(double mhz)
{
    return QString::number(mhz, 'f', 6);
}

} // namespace

// Both timers are single-shot: a retry is armed by a closed connection and a poll by the end of
// the previous cycle, so slow answers cannot make cycles pile up. CAT is put in directly, without
// a signal, so a first failed connection attempt finds it already 0 and reports no change.
RigSync::RigSync(const Options &options, QObject *parent)
    : QObject(parent), m_options(options), m_backoff(options.firstRetryMs, options.maxRetryMs)
{
    m_client.setRequestTimeout(m_options.requestTimeoutMs);
    m_retryTimer.setSingleShot(true);
    m_pollTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &RigSync::connectToRig);
    connect(&m_pollTimer, &QTimer::timeout, this, &RigSync::startCycle);
    connect(&m_client, &RigctlClient::ready, this, &RigSync::onReady);
    connect(&m_client, &RigctlClient::closed, this, &RigSync::onClosed);
    m_values.insert(kCAT, 0);
}

void RigSync::start()
{
    connectToRig();
}

bool RigSync::catOn() const
{
    return m_values.value(kCAT).toInt() != 0;
}

void RigSync::connectToRig()
{
    m_client.open(m_options.host, m_options.port);
}

// Everything learned about the previous connection is dropped, since a different rig may now
// answer: the list of unsupported commands, the get_vfo_info fallback and the mode token. The
// published values stay until new readings replace them. The log text depends on m_everReady, so
// that flag may only be set after the message is chosen.
void RigSync::onReady()
{
    m_backoff.reset();
    if (m_everReady)
        qCInfo(lcRig).noquote()
            << QStringLiteral("rigctld at %1:%2 is reachable again").arg(m_options.host).arg(m_options.port);
    else
        qCInfo(lcRig).noquote()
            << QStringLiteral("connected to rigctld at %1:%2").arg(m_options.host).arg(m_options.port);
    if (m_client.vfoMode())
        qCInfo(lcRig) << "rigctld runs in VFO mode; commands name the current VFO";
    m_failure.ends();
    m_everReady = true;
    m_unsupported.clear();
    m_noVfoInfo = false;
    m_wantFull = true;
    // With the token empty, requestFilter refuses until a mode has been read over this connection;
    // otherwise it could send the mode of the former one.
    m_modeToken.clear();

    // The model name is asked once per connection: rigctld may have been restarted for another rig.
    m_client.send(
        RigctlCommand::dumpCaps(),
        [this](const RigctlClient::Reply &reply) {
            if (!reply.ok())
                return;
            const QString name =
                QStringList{reply.value(QLatin1String("Mfg name")), reply.value(QLatin1String("Model name"))}
                    .join(QLatin1Char(' '))
                    .simplified();
            // The name goes straight to commit instead of into m_reading, because its answer is
            // not counted in a cycle and the next startCycle would clear it away.
            if (!name.isEmpty())
                commit({{kTransceiver, name}});
        },
        RigctlClient::Queue::Poll);
    m_pollTimer.start(0);
}

// Abandons the cycle before doing anything else. With m_cycleRunning false, a late call to
// finishCycle returns at once, so a half-taken reading is not published. The values other than CAT
// stay as last read.
void RigSync::onClosed(const QString &reason)
{
    m_pollTimer.stop();
    m_cycleRunning = false;
    m_outstanding = 0;
    ++m_failedAttempts;
    // The delay is drawn once per failure, whether or not the failure is logged, so the backoff
    // keeps advancing through a long outage. onReady resets it.
    const int delay = m_backoff.next();
    if (m_failure.begins()) {
        const QString where = QStringLiteral("%1:%2").arg(m_options.host).arg(m_options.port);
        if (m_everReady)
            qCWarning(lcRig).noquote()
                << QStringLiteral("lost rigctld at %1: %2; CAT 0, retrying").arg(where, reason);
        else
            qCWarning(lcRig).noquote()
                << QStringLiteral("cannot reach rigctld at %1: %2; CAT 0, retrying every %3 s at most")
                       .arg(where, reason)
                       .arg(m_backoff.maxMs() / 1000.0);
    } else {
        qCDebug(lcRig).noquote() << "rigctld still unreachable:" << reason;
    }
    m_rigFault.clear();
    commit({{kCAT, 0}});
    // Whoever asked for a refresh gets what there is: CAT 0 and the last values read.
    runRefreshWaiters(m_refreshInCycle);
    runRefreshWaiters(m_refreshWaiting);
    // Armed last, after the waiters have run. A waiter that calls refresh() again while the client
    // is not ready is answered on the spot and is not left in a list.
    m_retryTimer.start(delay);
}

// Does nothing while disconnected or while a cycle is running, so a timer that fires at the wrong
// moment cannot reset the counters of a reading in progress.
void RigSync::startCycle()
{
    if (!m_client.isReady() || m_cycleRunning)
        return;
    m_cycleRunning = true;
    m_cycleClock.start();
    m_reading.clear();
    m_rigAnswered = false;
    // Taken before the first question is queued. finishCycle compares it with the count at the end
    // to find out whether a request went out in between.
    m_requestsAtCycleStart = m_client.requestsSent();

    // The quick questions go every cycle, the rest about once a second, or all at once on refresh.
    const int slowEvery = qMax(1, 1000 / qMax(1, m_options.intervalMs));
    m_cycleFull = m_wantFull || !m_refreshWaiting.isEmpty() || m_cyclesSinceFull + 1 >= slowEvery;
    m_cyclesSinceFull = m_cycleFull ? 0 : m_cyclesSinceFull + 1;
    m_wantFull = false;
    m_kick = false;
    // These waiters belong to this cycle. Those added from here on stay in m_refreshWaiting for
    // the next one, because some of this cycle's answers may be older than their call.
    m_refreshInCycle += m_refreshWaiting;
    m_refreshWaiting.clear();

    m_outstanding = 0;
    // Held for the length of this function, so that answers arriving synchronously cannot end the
    // cycle before every question is queued.
    ++m_outstanding;

    // The VFO first, then that VFO's frequency, mode and passband in one answer: whatever another
    // program does to the rig meanwhile, the record never shows one VFO's frequency with the
    // other's mode.
    poll(RigctlCommand::getVfo(), [this](const RigctlClient::Reply &reply) {
        const auto vfo = HamlibTables::rblVfoFor(reply.value(0));
        if (vfo)
            m_reading.insert(kVFO, *vfo);
        // Only VFO codes 0 and 1 lead to the combined question. Both branches queue their
        // follow-up questions while the get_vfo answer is still counted in m_outstanding, so the
        // cycle cannot end between them.
        if (vfo && (*vfo == 0 || *vfo == 1) && !m_noVfoInfo)
            pollVfoInfo(*vfo);
        else
            pollFreqAndMode();
    });
    // Asked before the strength, so the strength handler can look up PTT in m_reading. The removal
    // here covers the opposite order. During transmission SMeter is therefore missing from the
    // reading and keeps its last published value.
    poll(RigctlCommand::getPtt(), [this](const RigctlClient::Reply &reply) {
        if (const auto ptt = intValue(reply.value(0))) {
            m_reading.insert(kPTT, *ptt != 0 ? 1 : 0);
            // While transmitting the meter shows power, not signal strength.
            if (*ptt != 0)
                m_reading.remove(kStrength);
        }
    });
    poll(RigctlCommand::getStrength(), [this](const RigctlClient::Reply &reply) {
        if (m_reading.value(kPTT).toInt() != 0)
            return;
        if (const auto db = intValue(reply.value(0)))
            m_reading.insert(kStrength, *db);
    });

    if (m_cycleFull) {
        using Func = RigctlCommand::Func;
        // Builds an answer handler for one property. An answer that is not a number inserts
        // nothing, and commit then leaves the former value in place.
        auto intoInt = [this](const QString &name) {
            return [this, name](const RigctlClient::Reply &reply) {
                if (const auto value = intValue(reply.value(0)))
                    m_reading.insert(name, *value);
            };
        };
        auto intoFlag = [this](const QString &name) {
            return [this, name](const RigctlClient::Reply &reply) {
                if (const auto value = intValue(reply.value(0)))
                    m_reading.insert(name, *value != 0 ? 1 : 0);
            };
        };
        poll(RigctlCommand::getMem(), intoInt(kMemory));
        poll(RigctlCommand::getRit(), intoInt(kRitHz));
        poll(RigctlCommand::getXit(), intoInt(kXitHz));
        poll(RigctlCommand::getFunc(Func::Rit), intoFlag(kRXClar));
        poll(RigctlCommand::getFunc(Func::Xit), intoFlag(kTXClar));
        poll(RigctlCommand::getRptrShift(), [this](const RigctlClient::Reply &reply) {
            if (const auto rpt = HamlibTables::rblRptFor(reply.value(0)))
                m_reading.insert(kRPT, *rpt);
        });
        poll(RigctlCommand::getRptrOffs(), [this](const RigctlClient::Reply &reply) {
            // The rig answers in Hz and the property is in whole kHz: 600000 becomes 600.
            if (const auto hz = intValue(reply.value(0)))
                m_reading.insert(kRPTOffset, int(std::lround(*hz / 1000.0)));
        });
        poll(RigctlCommand::getFunc(Func::Tuner), intoFlag(kTuner));
        poll(RigctlCommand::getFunc(Func::Lock), intoFlag(kLockedDial));
    }

    // Releases the hold taken above. The cycle ends right here if nothing could be queued or if
    // all the answers have already come in.
    if (--m_outstanding == 0)
        finishCycle();
}

// Stores the raw token even when it has no Rigbus code, since requestFilter has to repeat the
// rig's present mode. A passband the callers could not parse arrives as 0. Each property is
// inserted only if its lookup succeeds, so an unfamiliar mode can still update Filter.
void RigSync::readMode(const QString &token, int passband)
{
    m_modeToken = token;
    if (const auto mode = HamlibTables::rblModeFor(token, passband))
        m_reading.insert(kMode, *mode);
    else
        qCDebug(lcRig).noquote() << "mode" << token << "has no Rigbus code; Mode left as it is";
    if (const auto filter = HamlibTables::filterForPassband(passband))
        m_reading.insert(kFilter, *filter);
    if (HamlibTables::isKnownModeToken(token)) {
        m_reading.insert(kRigMode, token);
        m_reading.insert(kRigWidth, passband);
    }
}

// A readable frequency is the one thing that counts as a sign of life from the rig: m_rigAnswered
// is set nowhere else, and finishCycle turns it into CAT 1 or 0. An answer of 14074000 is stored
// as 14.074.
void RigSync::readFreq(const QString &text)
{
    if (const auto hz = hzValue(text)) {
        m_reading.insert(kFreq, double(*hz) / 1e6);
        m_reading.insert(kBand, HamlibTables::bandForHz(*hz));
        m_rigAnswered = true;
    }
}

// The transmit frequency is asked for only while split is on; otherwise finishCycle copies the
// receive frequency. This must be called from within an answer callback, whose own question is
// still counted, so that the extra question extends the cycle.
void RigSync::readSplit(const QString &text)
{
    const auto split = intValue(text);
    if (!split)
        return;
    m_reading.insert(kSplit, *split != 0 ? 1 : 0);
    if (*split != 0) {
        poll(RigctlCommand::getSplitFreq(), [this](const RigctlClient::Reply &txReply) {
            if (const auto hz = hzValue(txReply.value(0)))
                m_reading.insert(kTXFreq, double(*hz) / 1e6);
        });
    }
}

// Sends by itself instead of through poll(), because an error answer of whatever code must switch
// to the single questions, and not just mark this command as unsupported. If there is no answer at
// all, no fallback starts and the reading simply lacks a frequency.
void RigSync::pollVfoInfo(int rblVfo)
{
    const RigctlCommand command = RigctlCommand::getVfoInfo(rblVfo);
    ++m_outstanding;
    const bool queued = m_client.send(
        command,
        [this](const RigctlClient::Reply &reply) {
            if (reply.ok()) {
                readFreq(reply.value(QLatin1String("Freq")));
                readMode(reply.value(QLatin1String("Mode")),
                         intValue(reply.value(QLatin1String("Width"))).value_or(0));
                readSplit(reply.value(QLatin1String("Split")));
            } else if (reply.answered) {
                // An older rigctld, or a backend that cannot: ask the questions one by one, this
                // cycle and for the rest of the connection.
                qCInfo(lcRig).noquote() << QStringLiteral("rigctld does not answer get_vfo_info (%1); "
                                                          "reading frequency and mode one by one")
                                               .arg(HamlibTables::errorText(reply.code));
                m_noVfoInfo = true;
                pollFreqAndMode();
            }
            if (--m_outstanding == 0)
                finishCycle();
        },
        RigctlClient::Queue::Poll);
    // Takes back the count of a question that was not queued, or the cycle would wait for an
    // answer to it. There is no need to test for zero: the get_vfo answer being handled is still
    // counted.
    if (!queued)
        --m_outstanding;
}

void RigSync::pollFreqAndMode()
{
    poll(RigctlCommand::getFreq(), [this](const RigctlClient::Reply &reply) { readFreq(reply.value(0)); });
    poll(RigctlCommand::getMode(), [this](const RigctlClient::Reply &reply) {
        readMode(reply.value(0), intValue(reply.value(1)).value_or(0));
    });
    poll(RigctlCommand::getSplitVfo(),
         [this](const RigctlClient::Reply &reply) { readSplit(reply.value(0)); });
}

// Asks one question and counts it as part of the cycle. The count goes up before send, because the
// answer may arrive synchronously, and down after use(), because use() may queue further
// questions. The full command text is the key in m_unsupported, so a missing XIT function does not
// stop the question about the RIT function.
void RigSync::poll(const RigctlCommand &command, std::function<void(const RigctlClient::Reply &)> use)
{
    if (m_unsupported.contains(command.text()))
        return;
    ++m_outstanding;
    const bool queued = m_client.send(
        command,
        [this, command, use](const RigctlClient::Reply &reply) {
            if (readOk(command, reply, command.text()))
                use(reply);
            if (--m_outstanding == 0)
                finishCycle();
        },
        RigctlClient::Queue::Poll);
    if (!queued)
        --m_outstanding;
}

// Tells whether the reply holds usable data and deals with the errors. An unanswered question
// passes silently and can be asked again next cycle, while an answer of "not implemented" or "not
// available" excludes that command until the next connection.
bool RigSync::readOk(const RigctlCommand &command, const RigctlClient::Reply &reply, const QString &what)
{
    if (reply.ok())
        return true;
    if (!reply.answered)
        return false;
    if (neverAvailable(reply.code)) {
        // Asked once per connection; a rig without the feature is not asked again.
        m_unsupported.insert(command.text());
        qCInfo(lcRig).noquote() << QStringLiteral(
                                       "the rig does not report \"%1\" (%2); that value is not updated")
                                       .arg(what, HamlibTables::errorText(reply.code));
        return false;
    }
    // A failed frequency question decides CAT, so its text is kept for the warning in finishCycle,
    // which appears only when CAT actually drops. Other failures leave one value stale and go to
    // the debug log.
    if (command.name() == QLatin1String("get_freq"))
        m_rigFault = HamlibTables::errorText(reply.code);
    else
        qCDebug(lcRig).noquote() << what << "failed:" << HamlibTables::errorText(reply.code);
    return false;
}

void RigSync::finishCycle()
{
    // A closed connection has already ended the cycle in onClosed, and late answers must not
    // publish anything.
    if (!m_cycleRunning)
        return;
    m_cycleRunning = false;
    if (!m_client.isReady())
        return;

    QVariantMap reading = m_reading;
    m_reading.clear();

    // A request that went out between this cycle's questions may have changed the rig half-way
    // through the reading: read it again rather than publish a mix. A client that keeps asking
    // must not starve the record, so after a few tries the reading stands as it is; each answer
    // is still of one VFO.
    if (m_client.requestsSent() != m_requestsAtCycleStart && m_readingsDiscarded < kMaxDiscardedReadings) {
        ++m_readingsDiscarded;
        // startCycle has already reset m_cyclesSinceFull, so without this the slow values of a
        // discarded full reading would wait for another whole round. The waiters go back to the
        // front of the queue in their old order, to be served by the repeated cycle. With a limit
        // of 3, the fourth reading in a row is published even if requests keep coming.
        m_wantFull = m_wantFull || m_cycleFull;
        m_refreshWaiting = m_refreshInCycle + m_refreshWaiting;
        m_refreshInCycle.clear();
        m_kick = true;
        scheduleCycle();
        return;
    }
    m_readingsDiscarded = 0;

    // Without split the rig transmits where it receives.
    if (reading.contains(kFreq) && reading.value(kSplit, m_values.value(kSplit)).toInt() == 0)
        reading.insert(kTXFreq, reading.value(kFreq));

    if (reading.contains(kStrength)) {
        // SMeter is a peak hold: strengths worth 5, 9 and 3 are published as 5, 9 and 9 until
        // resetSMeter is called. take() also removes the raw strength from the map, so it does not
        // reach the published values.
        m_smeterPeak = qMax(m_smeterPeak, HamlibTables::sUnitsForStrength(reading.take(kStrength).toInt()));
        reading.insert(kSMeter, m_smeterPeak);
    }

    if (reading.contains(kRitHz) || reading.contains(kXitHz)) {
        // One offset in the record: the XIT one while only XIT is on, otherwise the RIT one.
        const bool xitOnly = reading.value(kTXClar).toInt() != 0 && reading.value(kRXClar).toInt() == 0;
        // Falls back on whichever offset was read when the preferred one is missing. With XIT on,
        // RIT off and a XIT of 1500 Hz, ClarOffset becomes 1.5 kHz. The raw offsets are then
        // removed so that commit does not publish them.
        const QVariant hz = xitOnly && reading.contains(kXitHz) ? reading.value(kXitHz)
                            : reading.contains(kRitHz)          ? reading.value(kRitHz)
                                                                : reading.value(kXitHz);
        reading.insert(kClarOffset, hz.toInt() / 1000.0);
        reading.remove(kRitHz);
        reading.remove(kXitHz);
    }

    // Read before commit overwrites CAT. Comparing old and new state limits the messages below to
    // the moments when the rig starts or stops answering.
    const bool wasOn = catOn();
    if (m_rigAnswered && !wasOn)
        qCInfo(lcRig).noquote()
            << QStringLiteral("the rig answers%1; CAT 1")
                   .arg(m_values.contains(kTransceiver) || reading.contains(kTransceiver)
                            ? QStringLiteral(" (%1)").arg(
                                  reading.value(kTransceiver, m_values.value(kTransceiver)).toString())
                            : QString());
    else if (!m_rigAnswered && wasOn)
        qCWarning(lcRig).noquote() << QStringLiteral(
                                          "the rig does not answer rigctld (%1); CAT 0 until it does")
                                          .arg(m_rigFault.isEmpty() ? QStringLiteral("no frequency")
                                                                    : m_rigFault);
    m_rigFault.clear();
    // CAT goes into the same commit as the values, so a listener sees CAT 1 together with the
    // readings that justify it.
    reading.insert(kCAT, m_rigAnswered ? 1 : 0);

    commit(reading);
    // Waiters run after commit, so they find the new values. Scheduling comes last, so a refresh
    // or request made by a waiter or a listener is taken into account and the next cycle starts
    // without a pause.
    runRefreshWaiters(m_refreshInCycle);
    emit cycleFinished();
    scheduleCycle();
}

// Merges a reading into the published values; keys that the reading lacks keep what they had. The
// signal is emitted once, after all the insertions, so a listener never meets a half-applied
// reading. The contains() test makes a new key count as changed even if its value equals the empty
// default.
void RigSync::commit(const QVariantMap &reading)
{
    QStringList changed;
    for (auto it = reading.constBegin(); it != reading.constEnd(); ++it) {
        if (m_values.value(it.key()) != it.value() || !m_values.contains(it.key())) {
            m_values.insert(it.key(), it.value());
            changed << it.key();
        }
    }
    if (!changed.isEmpty()) {
        qCDebug(lcRig).noquote() << "changed:" << changed.join(QLatin1Char(' '));
        emit valuesChanged(changed);
    }
}

void RigSync::scheduleCycle()
{
    if (!m_client.isReady() || m_cycleRunning)
        return;
    const bool now = m_kick || !m_refreshWaiting.isEmpty();
    // The interval runs from the start of the last cycle, not from its end: at 250 ms, a cycle
    // that took 80 ms is followed by a wait of 170 ms, and one that took 300 ms by none.
    const qint64 wait = now ? 0 : qMax<qint64>(0, m_options.intervalMs - m_cycleClock.elapsed());
    m_pollTimer.start(int(wait));
}

void RigSync::runRefreshWaiters(QList<std::function<void()>> &waiters)
{
    // The list is emptied before the first callback runs, because a callback may call refresh()
    // and add to the very list it came from. This way each waiter runs once and the loop works on
    // a list that does not change.
    const QList<std::function<void()>> run = std::move(waiters);
    waiters.clear();
    for (const auto &done : run)
        done();
}

// Calls done exactly once, either immediately when disconnected or after a later cycle. If a cycle
// is running it is not enough, since its questions may already be answered; scheduleCycle then
// sees the waiter and starts the next cycle at once.
void RigSync::refresh(std::function<void()> done)
{
    if (!m_client.isReady()) {
        done();
        return;
    }
    m_refreshWaiting.append(std::move(done));
    if (!m_cycleRunning)
        m_pollTimer.start(0);
}

bool RigSync::refuse(const QString &what, const QString &why)
{
    qCWarning(lcRig).noquote() << QStringLiteral("%1 not carried out: %2").arg(what, why);
    return false;
}

// The common path for client requests. It returns nothing: refusals are logged, and results show
// up through the next reading. A later request with the same slot name can replace one that is
// still waiting, so slots suit settings where only the newest value matters.
void RigSync::request(const QString &what, const RigctlCommand &command, const QString &slot,
                      std::function<void(const RigctlClient::Reply &)> then)
{
    if (!m_client.isReady()) {
        refuse(what, QStringLiteral("rigctld is not connected"));
        return;
    }
    const bool queued = m_client.send(
        command,
        [this, what, command, then](const RigctlClient::Reply &reply) {
            if (reply.ok()) {
                // Show the result soon rather than at the next regular poll.
                m_kick = true;
                // During a running cycle the timer is left alone; m_kick stays set and
                // scheduleCycle turns it into an immediate start.
                if (!m_cycleRunning && m_client.isReady())
                    m_pollTimer.start(0);
                if (then)
                    then(reply);
            } else if (reply.answered) {
                refuse(what, QStringLiteral("the rig refused \"%1\" (%2)")
                                 .arg(command.text(), HamlibTables::errorText(reply.code)));
            } else if (m_client.isReady()) {
                // No answer while the connection is still up means the request was superseded in
                // its slot, which is normal when a client turns the dial quickly. It is therefore
                // not reported as a refusal.
                qCDebug(lcRig).noquote() << what << "replaced by a newer request before it was sent";
            } else {
                refuse(what, QStringLiteral("\"%1\" got no answer (%2); it is not sent again")
                                 .arg(command.text(), reply.failure));
            }
        },
        RigctlClient::Queue::Request, slot);
    if (!queued)
        refuse(what, command.isWellFormed() ? QStringLiteral("too many requests are waiting for rigctld")
                                            : QStringLiteral("no rigctld command for it"));
}

void RigSync::requestFreq(double mhz)
{
    const QString what = QStringLiteral("SetFreq %1").arg(mhz);
    if (const auto hz = hzFromMHz(mhz))
        request(what, RigctlCommand::setFreq(*hz), QStringLiteral("freq"));
    else
        refuse(what, QStringLiteral("not a frequency a rig can be tuned to"));
}

void RigSync::requestTXFreq(double mhz)
{
    const QString what = QStringLiteral("SetTXFreq %1").arg(mhz);
    if (const auto hz = hzFromMHz(mhz))
        request(what, RigctlCommand::setSplitFreq(*hz), QStringLiteral("txfreq"));
    else
        refuse(what, QStringLiteral("not a frequency a rig can be tuned to"));
}

void RigSync::requestMode(int rblMode)
{
    const QString what = QStringLiteral("SetMode %1").arg(rblMode);
    if (const auto mode = HamlibTables::hamlibModeFor(rblMode))
        request(what, RigctlCommand::setMode(*mode), QStringLiteral("mode"));
    else
        refuse(what, QStringLiteral("no hamlib mode has that code"));
}

// Uses the rig's own token and passband only if they agree with the Rigbus code. Otherwise the
// plain code decides. For the comparison, -1 is looked up as 0. Both overloads share the "mode"
// slot, so the later choice wins whichever form it came in.
void RigSync::requestMode(int rblMode, const QString &token, int passbandHz)
{
    // -1 keeps the rig's passband and 0 asks for its normal one, as in rigctld.
    if (!HamlibTables::isKnownModeToken(token) || passbandHz < -1 || passbandHz > 1'000'000 ||
        HamlibTables::rblModeFor(token, qMax(passbandHz, 0)) != rblMode) {
        qCDebug(lcRig).noquote() << "NewRigMode" << token << passbandHz << "does not match mode" << rblMode;
        requestMode(rblMode);
        return;
    }
    request(QStringLiteral("SetMode %1 (%2 %3)").arg(rblMode).arg(token).arg(passbandHz),
            RigctlCommand::setMode({token, passbandHz}), QStringLiteral("mode"));
}

void RigSync::requestFilter(int rblFilter)
{
    const QString what = QStringLiteral("SetFilter %1").arg(rblFilter);
    const auto passband = HamlibTables::passbandForFilter(rblFilter);
    if (!passband)
        refuse(what, QStringLiteral("no filter has that code"));
    else if (!HamlibTables::isKnownModeToken(m_modeToken))
        refuse(what, QStringLiteral("the rig's present mode is not known"));
    else
        request(what, RigctlCommand::setMode({m_modeToken, *passband}));
}

void RigSync::requestVfo(int rblVfo)
{
    const QString what = QStringLiteral("SetVFO %1").arg(rblVfo);
    if (HamlibTables::vfoTokenFor(rblVfo))
        request(what, RigctlCommand::setVfo(rblVfo), QStringLiteral("vfo"));
    else
        refuse(what, QStringLiteral("no VFO has that code"));
}

void RigSync::requestSplit(int rblSplit)
{
    const QString what = QStringLiteral("SetSplit %1").arg(rblSplit);
    if (rblSplit != 0 && rblSplit != 1) {
        refuse(what, QStringLiteral("split is 0 or 1"));
        return;
    }
    // Transmit on the other VFO when split goes on; name the VFO in use when it goes off.
    const int vfo = m_values.value(kVFO).toInt() == 1 ? 1 : 0;
    // With VFO 1 in use, split on transmits on VFO 0, and split off names VFO 1. A VFO that has
    // not been read yet counts as 0.
    const int txVfo = rblSplit ? 1 - vfo : vfo;
    request(what, RigctlCommand::setSplitVfo(rblSplit == 1, txVfo), QStringLiteral("split"));
}

void RigSync::requestPtt(int rblPtt)
{
    const QString what = QStringLiteral("SetPTT %1").arg(rblPtt);
    if (rblPtt == 0 || rblPtt == 1)
        request(what, RigctlCommand::setPtt(rblPtt == 1), QStringLiteral("ptt"));
    else
        refuse(what, QStringLiteral("PTT is 0 or 1"));
}

void RigSync::requestMemory(int channel)
{
    const QString what = QStringLiteral("SetMemory %1").arg(channel);
    if (channel >= 0)
        request(what, RigctlCommand::setMem(channel), QStringLiteral("mem"));
    else
        refuse(what, QStringLiteral("no channel has a negative number"));
}

void RigSync::requestRpt(int khzShift, int rblRpt)
{
    const QString what = QStringLiteral("SetRPT %1 %2").arg(khzShift).arg(rblRpt);
    if (!HamlibTables::rptTokenFor(rblRpt))
        refuse(what, QStringLiteral("the direction is -1, 0 or 1"));
    else if (khzShift < 0 || khzShift > 1'000'000)
        refuse(what, QStringLiteral("the shift is out of range"));
    else {
        // The direction carries the sign, which is why the shift itself may not be negative. The
        // largest accepted shift, 1000000 kHz, is 1000000000 Hz and still fits an int.
        request(what, RigctlCommand::setRptrOffs(khzShift * 1000));
        request(what, RigctlCommand::setRptrShift(rblRpt));
    }
}

void RigSync::requestClarifier(double khzOffset, int rx, int tx)
{
    const QString what = QStringLiteral("SetClarifier %1 %2 %3").arg(khzOffset).arg(rx).arg(tx);
    if (!std::isfinite(khzOffset) || std::fabs(khzOffset) > 100) {
        refuse(what, QStringLiteral("the offset is out of range"));
        return;
    }
    if ((rx != 0 && rx != 1) || (tx != 0 && tx != 1)) {
        refuse(what, QStringLiteral("RX and TX are 0 or 1"));
        return;
    }
    // An offset of 1.25 kHz becomes 1250 Hz. RIT and XIT receive the same figure, as the record
    // has a single offset. Each offset is requested ahead of its switch, so that switching on does
    // not first apply an old one.
    const int hz = int(std::lround(khzOffset * 1000));
    using Func = RigctlCommand::Func;
    request(what, RigctlCommand::setRit(hz));
    request(what, RigctlCommand::setFunc(Func::Rit, rx == 1));
    // A rig without XIT is only told about it when XIT is wanted on.
    if (tx == 1 || !m_unsupported.contains(RigctlCommand::getXit().text())) {
        // The entry in m_unsupported comes from an earlier full cycle. Before the first one has
        // been answered the set says nothing about XIT, so it is sent even when it is to be off.
        request(what, RigctlCommand::setXit(hz));
        request(what, RigctlCommand::setFunc(Func::Xit, tx == 1));
    }
}

void RigSync::requestTuner(int rblTuner)
{
    const QString what = QStringLiteral("SetTuner %1").arg(rblTuner);
    // States 0 and 1 switch the tuner function, whereas 2 starts a tuning operation and therefore
    // uses a different command.
    if (rblTuner == 0 || rblTuner == 1)
        request(what, RigctlCommand::setFunc(RigctlCommand::Func::Tuner, rblTuner == 1),
                QStringLiteral("tuner"));
    else if (rblTuner == 2)
        request(what, RigctlCommand::vfoOp(RigctlCommand::VfoOp::Tune));
    else
        refuse(what, QStringLiteral("the tuner state is 0, 1 or 2"));
}

void RigSync::requestDial(int rblDial)
{
    const QString what = QStringLiteral("SetDial %1").arg(rblDial);
    if (rblDial == 0 || rblDial == 1)
        request(what, RigctlCommand::setFunc(RigctlCommand::Func::Lock, rblDial == 1),
                QStringLiteral("lock"));
    else
        refuse(what, QStringLiteral("the dial is 0 (unlocked) or 1 (locked)"));
}

void RigSync::requestUpDown(int khzStep)
{
    const QString what = QStringLiteral("UpDown %1").arg(khzStep);
    // Widening to 64 bits before abs() matters for the smallest int, whose positive counterpart
    // does not fit an int.
    if (khzStep == 0 || std::abs(qint64(khzStep)) > 1'000'000) {
        refuse(what, QStringLiteral("the step is 0 or out of range"));
        return;
    }
    // Step from where the rig is now, not from the last poll.
    request(what, RigctlCommand::getFreq(), QString(),
            [this, what, khzStep](const RigctlClient::Reply &reply) {
                const auto hz = hzValue(reply.value(0));
                // From 14074000 Hz a step of -5 gives 14069000 Hz. An unreadable answer yields 0
                // and is refused together with steps that would end at or below zero.
                const qint64 target = hz ? *hz + qint64(khzStep) * 1000 : 0;
                if (target <= 0)
                    refuse(what, QStringLiteral("the step leaves no frequency"));
                else
                    request(what, RigctlCommand::setFreq(target));
            });
}

void RigSync::requestStepOpFreq(int direction)
{
    const QString what = QStringLiteral("SetStepOpFreq %1").arg(direction);
    if (direction == 1 || direction == -1)
        request(what,
                RigctlCommand::vfoOp(direction == 1 ? RigctlCommand::VfoOp::Up : RigctlCommand::VfoOp::Down));
    else
        refuse(what, QStringLiteral("the direction is -1 or 1"));
}

void RigSync::requestBand(int band)
{
    const QString what = QStringLiteral("SetBand %1").arg(band);
    if (const auto mhz = HamlibTables::callingFrequency(band)) {
        qCDebug(lcRig).noquote() << what << "tunes to" << mhzText(*mhz) << "MHz";
        // The result of hzFromMHz is used without a test, so each calling frequency in the table
        // must be above 0 and at most 100000 MHz.
        request(what, RigctlCommand::setFreq(*hzFromMHz(*mhz)), QStringLiteral("freq"));
    } else {
        refuse(what, QStringLiteral("bands are numbered 1 to 10"));
    }
}

void RigSync::requestAeqB()
{
    request(QStringLiteral("SetAeqB"), RigctlCommand::vfoOp(RigctlCommand::VfoOp::Copy));
}

void RigSync::requestVfoToMemory()
{
    request(QStringLiteral("SetVFOM"), RigctlCommand::vfoOp(RigctlCommand::VfoOp::FromVfo));
}

void RigSync::resetSMeter()
{
    // The held peak has to be cleared along with the published value, or the next strength reading
    // would bring the old maximum back.
    m_smeterPeak = 0;
    commit({{kSMeter, 0}});
}
