// SPDX-License-Identifier: GPL-3.0-or-later
#include "RadioInfo.h"

#include <HamlibTables.h>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <Schema.h>
#include <cmath>

namespace RadioInfoCodec {

namespace {

// Translates between RadioInfo XML and the fields of Rigbus's record. Inbound, parse() turns a
// datagram into a RadioInfo or one fault, and recordFields() turns that into the map to be
// written. Outbound, format() builds the XML straight from a record map. Both directions scale
// frequencies by 1e5 and share the mode codes, though the mode mapping loses detail and doesn't
// always return the word that came in. The functions keep no state between calls.
const QString kRoot = QStringLiteral("RadioInfo");

// Accepts 0 to 99 with blanks around it: " 7 " gives 7, while "100", "-1" and an empty text give
// nothing.
std::optional<int> toRadioNr(const QString &text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < 0 || n > 99)
        return std::nullopt;
    return n;
}

// The digits 1 and 0 are accepted beside the words; an empty text is neither, so parse() reports
// it as a bad value.
std::optional<bool> toBool(const QString &text)
{
    const QString word = text.trimmed();
    if (word.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || word == QLatin1String("1"))
        return true;
    if (word.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || word == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// Tens of Hz -> MHz; NaN, infinities, zero, negatives and the absurd are refused.
std::optional<double> toMhz(double tensOfHz)
{
    if (!std::isfinite(tensOfHz) || tensOfHz <= 0 || tensOfHz > MaxFreqTensOfHz)
        return std::nullopt;
    // 352211 tens of Hz / 1e5 = 3.52211 MHz.
    return tensOfHz / 1e5;
}

// The way back from toMhz(), except that a frequency it cannot express becomes 0 instead of an
// empty result. The range test also keeps NaN and huge values away from llround, whose result
// would be unspecified for them.
qint64 toTensOfHz(double mhz)
{
    if (!std::isfinite(mhz) || mhz <= 0 || mhz * 1e5 > MaxFreqTensOfHz)
        return 0;
    // Rounds instead of truncating, as the product may land just below the whole number. The step
    // is 10 Hz: 14.074056 MHz gives 1407405.6 and so 1407406.
    return std::llround(mhz * 1e5);
}

QString boolText(bool on)
{
    return on ? QStringLiteral("True") : QStringLiteral("False");
}

// Lets parse() fill both outputs and return in one statement. Either pointer may be null; on
// success parse() touches neither, so callers must look at them only when the result is empty.
std::optional<RadioInfo> refuse(Fault kind, const QString &reason, Fault *fault, QString *why)
{
    if (fault)
        *fault = kind;
    if (why)
        *why = reason;
    return std::nullopt;
}

} // namespace

QString faultName(Fault fault)
{
    switch (fault) {
    case Fault::TooLarge:
        return QStringLiteral("too large");
    case Fault::NotXml:
        return QStringLiteral("not well-formed XML");
    case Fault::NoFreq:
        return QStringLiteral("no Freq");
    case Fault::BadFreq:
        return QStringLiteral("bad frequency");
    case Fault::BadValue:
        return QStringLiteral("bad value");
    case Fault::OtherXml:
        return QStringLiteral("no RadioInfo");
    }
    // Reached only by a value outside the enumeration. A new Fault needs a case above, and
    // FaultKinds must grow with it.
    return QString();
}

// Checks run in a fixed order, and the first that fails names the fault: size, well-formedness,
// root element, field values, then the presence of Freq. A datagram with several faults is thus
// counted under one kind.
std::optional<RadioInfo> parse(const QByteArray &datagram, Fault *fault, QString *why)
{
    // Exactly 8192 bytes still pass; 8193 do not.
    if (datagram.size() > MaxDatagram)
        return refuse(Fault::TooLarge,
                      QStringLiteral("%1 bytes, more than the %2 a RadioInfo may take")
                          .arg(datagram.size())
                          .arg(MaxDatagram),
                      fault, why);
    QXmlStreamReader xml(datagram);
    RadioInfo info;
    bool isRadioInfo = false;
    bool hasFreq = false;
    std::optional<Fault> valueFault;
    QString valueWhy;
    // Keeps only the first bad value; later ones don't overwrite its kind or reason.
    const auto bad = [&](Fault kind, const QString &reason) {
        if (!valueFault) {
            valueFault = kind;
            valueWhy = reason;
        }
    };
    // The whole document is read even after a bad value: a datagram that is not well-formed says
    // so before anything else.
    int depth = 0;
    // depth counts the open elements: 1 inside the root, 2 at a field. Whatever consumes an end
    // tag itself must lower depth by hand, or the next field would be taken for a deeper one.
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        if (depth == 1) {
            isRadioInfo = xml.name() == kRoot;
            if (!isRadioInfo) {
                // Reads to the end tag of the foreign root, which the loop therefore never sees.
                // None of its children are taken for fields, but broken XML within it still sets
                // the reader's error.
                xml.skipCurrentElement();
                --depth;
            }
            continue;
        }
        // A field: its text; anything nested below it is passed over.
        const QString name = xml.name().toString();
        const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
        // readElementText has already consumed the field's end tag, so the loop won't count it.
        --depth;
        // The text may be cut short here; leaving the loop keeps it out of info, and the error is
        // reported below.
        if (xml.hasError())
            break;
        if (name == QLatin1String("app")) {
            info.app = text.trimmed();
        } else if (name == QLatin1String("InstanceId")) {
            info.instance = text.trimmed();
        } else if (name == QLatin1String("StationName")) {
            info.station = text.trimmed();
        } else if (name == QLatin1String("RadioNr") || name == QLatin1String("ActiveRadioNr") ||
                   name == QLatin1String("FocusRadioNr")) {
            // An empty radio number is a bad value, unlike an empty Freq or TXFreq, which is
            // passed over.
            const auto nr = toRadioNr(text);
            if (!nr)
                bad(Fault::BadValue, QStringLiteral("%1 \"%2\" is no radio number").arg(name, text.left(20)));
            else if (name == QLatin1String("RadioNr"))
                info.radioNr = *nr;
            else if (name == QLatin1String("ActiveRadioNr"))
                info.activeRadioNr = *nr;
            else
                info.focusRadioNr = *nr;
        } else if (name == QLatin1String("Freq") || name == QLatin1String("TXFreq")) {
            const bool isFreq = name == QLatin1String("Freq");
            // An empty field says as little as a missing one.
            if (text.trimmed().isEmpty())
                continue;
            // Set only for a Freq with some text, so an empty one on its own ends as NoFreq. An
            // empty one after a filled one leaves the earlier value standing.
            hasFreq = hasFreq || isFreq;
            const auto number = RigbusSchema::plainNumber(text);
            if (!number) {
                bad(Fault::BadFreq, QStringLiteral("%1 \"%2\" is no number").arg(name, text.left(20)));
            } else if (!isFreq && *number == 0) {
                // Zero is allowed for TXFreq only, and also clears the value of an earlier TXFreq.
                // A Freq of 0 goes on to toMhz() and is refused as BadFreq.
                info.txFreqMhz.reset(); // a sender that knows no transmit frequency
            } else if (const auto mhz = toMhz(*number); !mhz) {
                bad(Fault::BadFreq, QStringLiteral("%1 %2 (tens of Hz) is no radio's frequency")
                                        .arg(name, text.trimmed().left(20)));
            } else if (isFreq) {
                // mhz, declared in the condition above, is still in scope here and known to hold a
                // value.
                info.freqMhz = *mhz;
            } else {
                info.txFreqMhz = *mhz;
            }
        } else if (name == QLatin1String("Mode")) {
            info.mode = text.trimmed();
        } else if (name == QLatin1String("IsTransmitting") || name == QLatin1String("IsSplit") ||
                   name == QLatin1String("IsConnected")) {
            const auto value = toBool(text);
            if (!value)
                bad(Fault::BadValue,
                    QStringLiteral("%1 \"%2\" is neither True nor False").arg(name, text.left(20)));
            else if (name == QLatin1String("IsTransmitting"))
                info.transmitting = *value;
            else if (name == QLatin1String("IsSplit"))
                info.split = *value;
            else
                info.connected = *value;
        }
    }
    // A truncated document ends up here too, since the reader reports a premature end as an error.
    // This comes before the root test, so a broken datagram is NotXml whatever its root was.
    if (xml.hasError())
        return refuse(Fault::NotXml,
                      QStringLiteral("%1 (line %2, column %3)")
                          .arg(xml.errorString())
                          .arg(xml.lineNumber())
                          .arg(xml.columnNumber()),
                      fault, why);
    if (!isRadioInfo)
        return refuse(Fault::OtherXml, QStringLiteral("no RadioInfo"), fault, why);
    // Tested before the missing Freq: a datagram with RadioNr "abc" and no Freq is reported as
    // BadValue.
    if (valueFault)
        return refuse(*valueFault, valueWhy, fault, why);
    if (!hasFreq)
        return refuse(Fault::NoFreq, QStringLiteral("a RadioInfo without Freq"), fault, why);
    return info;
}

// Compares in upper case with blanks trimmed, so " ft8 " gives 1. Several words share a code: CW-R
// gives 2, which modeFor() turns into plain CW.
std::optional<int> rblModeFor(const QString &mode)
{
    const QString word = mode.trimmed().toUpper();
    if (word == QLatin1String("LSB"))
        return 0;
    if (word == QLatin1String("USB") || word == QLatin1String("SSB"))
        return 1;
    if (word == QLatin1String("CW") || word == QLatin1String("CW-R") || word == QLatin1String("CWR"))
        return 2;
    if (word == QLatin1String("AM"))
        return 4;
    if (word == QLatin1String("FM"))
        return 6;
    if (word == QLatin1String("RTTY") || word == QLatin1String("FSK"))
        return 8;
    if (word == QLatin1String("RTTY-R") || word == QLatin1String("RTTYR"))
        return 9;
    if (word == QLatin1String("PKTLSB") || word == QLatin1String("LSB-D"))
        return 10;
    if (word == QLatin1String("PKTFM") || word == QLatin1String("FM-D"))
        return 11;
    static const QStringList upperSideband = {
        QStringLiteral("PKTUSB"), QStringLiteral("USB-D"), QStringLiteral("DIGI"),  QStringLiteral("DATA"),
        QStringLiteral("PSK"),    QStringLiteral("PSK31"), QStringLiteral("PSK63"), QStringLiteral("FT8"),
        QStringLiteral("FT4"),    QStringLiteral("JT65"),  QStringLiteral("JT9"),   QStringLiteral("MFSK"),
        QStringLiteral("OLIVIA"),
    };
    // Only whole words match: PSK31 gives 1, but PSK125 is not in the list and gives no code.
    if (upperSideband.contains(word))
        return 1;
    return std::nullopt;
}

// Codes 3, 5 and 7 share the word of the code below them, so 3 goes out as CW and would be read
// back as 2. Any other code gives an empty text, on which format() leaves Mode out.
QString modeFor(int rblMode)
{
    switch (rblMode) {
    case 0:
        return QStringLiteral("LSB");
    case 1:
        return QStringLiteral("USB");
    case 2:
    case 3:
        return QStringLiteral("CW");
    case 4:
    case 5:
        return QStringLiteral("AM");
    case 6:
    case 7:
        return QStringLiteral("FM");
    case 8:
        return QStringLiteral("RTTY");
    case 9:
        return QStringLiteral("RTTY-R");
    case 10:
        return QStringLiteral("PKTLSB");
    case 11:
        return QStringLiteral("PKTFM");
    default:
        return QString();
    }
}

// An absent optional adds no key, while one holding false adds 0; the two must stay apart, since
// only keys in the map are written. Freq 1407400 with Mode FT8 and IsSplit False gives Freq
// 14.074, its Band, Mode 1 and Split 0.
QVariantMap recordFields(const RadioInfo &info)
{
    QVariantMap fields;
    // Inserted without a test because parse() returns no RadioInfo without a valid Freq. A
    // RadioInfo built elsewhere must set freqMhz, or 0 is written.
    fields.insert(QStringLiteral("Freq"), info.freqMhz);
    // The panel without a band map follows Band, which Rigbus does not work out itself: what a rig
    // bridge writes beside the frequency, from the same table.
    fields.insert(QStringLiteral("Band"), qint32(HamlibTables::bandForFrequency(info.freqMhz)));
    if (info.txFreqMhz)
        fields.insert(QStringLiteral("TXFreq"), *info.txFreqMhz);
    if (const auto mode = rblModeFor(info.mode))
        fields.insert(QStringLiteral("Mode"), qint32(*mode));
    if (info.transmitting)
        fields.insert(QStringLiteral("PTT"), qint32(*info.transmitting ? 1 : 0));
    if (info.split)
        fields.insert(QStringLiteral("Split"), qint32(*info.split ? 1 : 0));
    if (info.connected)
        fields.insert(QStringLiteral("CAT"), qint32(*info.connected ? 1 : 0));
    return fields;
}

// Fields missing from the record read as 0 or False, so a sparse record still yields a complete
// document, apart from Mode.
QByteArray format(const QVariantMap &record, const Sender &sender)
{
    const double freq = record.value(QStringLiteral("Freq")).toDouble();
    const double txFreq = record.value(QStringLiteral("TXFreq")).toDouble();
    const bool split = record.value(QStringLiteral("Split")).toInt() != 0;
    // The default is -1 because 0 is a real code, LSB: a record without Mode would otherwise be
    // sent as LSB.
    const QString mode = modeFor(record.value(QStringLiteral("Mode"), -1).toInt());
    const QString radio = QString::number(sender.radioNr);

    // The bytes depend only on record and sender. UdpBridge::sendRecord compares them with the
    // last datagram to skip repeats, so a timestamp or counter added here would make each one look
    // new.
    QByteArray datagram;
    QXmlStreamWriter xml(&datagram);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(kRoot);
    xml.writeTextElement(QStringLiteral("app"), AppName);
    xml.writeTextElement(QStringLiteral("InstanceId"), sender.instance);
    xml.writeTextElement(QStringLiteral("StationName"), sender.station);
    xml.writeTextElement(QStringLiteral("RadioNr"), radio);
    xml.writeTextElement(QStringLiteral("Freq"), QString::number(toTensOfHz(freq)));
    // Split with no known transmit frequency falls back to Freq: Freq 14.074 and TXFreq 0 send
    // 1407400 in both elements. Without split, the record's TXFreq is ignored.
    xml.writeTextElement(QStringLiteral("TXFreq"),
                         QString::number(toTensOfHz(split && txFreq > 0 ? txFreq : freq)));
    if (!mode.isEmpty())
        xml.writeTextElement(QStringLiteral("Mode"), mode);
    xml.writeTextElement(QStringLiteral("IsTransmitting"),
                         boolText(record.value(QStringLiteral("PTT")).toInt() != 0));
    xml.writeTextElement(QStringLiteral("IsSplit"), boolText(split));
    // A Sender has one radio, so it is also given as the active and the focused one.
    xml.writeTextElement(QStringLiteral("ActiveRadioNr"), radio);
    xml.writeTextElement(QStringLiteral("FocusRadioNr"), radio);
    xml.writeTextElement(QStringLiteral("IsConnected"),
                         boolText(record.value(QStringLiteral("CAT")).toInt() != 0));
    xml.writeEndElement();
    xml.writeEndDocument();
    return datagram;
}

} // namespace RadioInfoCodec
