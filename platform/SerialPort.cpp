// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialPort.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QStringList>

#include <sys/file.h>

// Quiet unless asked for: QT_LOGGING_RULES="tarn.*=true".
Q_LOGGING_CATEGORY(lcSerial, "tarn.serial", QtCriticalMsg)

SerialPort::SerialPort(QObject *parent) : QObject(parent)
{
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialPort::onError);
    // Nothing the module sends is of interest; draining it keeps the read
    // notifier alive, which is how a vanished device is noticed at once.
    connect(&m_port, &QSerialPort::readyRead, this, [this] { m_port.readAll(); });
}

SerialPort::~SerialPort() = default;

QString SerialPort::defaultDevice(int portNumber)
{
    if (portNumber < 1)
        return {};
    return QStringLiteral("/dev/ttyUSB%1").arg(portNumber - 1);
}

std::optional<SerialPort::LineSettings> SerialPort::parseSettings(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;

    LineSettings s;
    bool ok = false;
    s.baudRate = parts.at(0).trimmed().toInt(&ok);
    if (!ok || s.baudRate <= 0)
        return std::nullopt;

    const QString parity = parts.at(1).trimmed().toLower();
    if (parity == QLatin1String("n"))
        s.parity = QSerialPort::NoParity;
    else if (parity == QLatin1String("e"))
        s.parity = QSerialPort::EvenParity;
    else if (parity == QLatin1String("o"))
        s.parity = QSerialPort::OddParity;
    else if (parity == QLatin1String("m"))
        s.parity = QSerialPort::MarkParity;
    else if (parity == QLatin1String("s"))
        s.parity = QSerialPort::SpaceParity;
    else
        return std::nullopt;

    const int data = parts.at(2).trimmed().toInt(&ok);
    if (!ok || data < 5 || data > 8)
        return std::nullopt;
    s.dataBits = static_cast<QSerialPort::DataBits>(data);

    const QString stop = parts.at(3).trimmed();
    if (stop == QLatin1String("1"))
        s.stopBits = QSerialPort::OneStop;
    else if (stop == QLatin1String("1.5"))
        s.stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == QLatin1String("2"))
        s.stopBits = QSerialPort::TwoStop;
    else
        return std::nullopt;
    return s;
}

void SerialPort::setDeviceResolver(DeviceResolver resolver)
{
    m_resolver = std::move(resolver);
}

QString SerialPort::deviceFor(int portNumber) const
{
    if (m_resolver) {
        const QString device = m_resolver(portNumber);
        if (!device.isEmpty())
            return device;
    }
    return defaultDevice(portNumber);
}

bool SerialPort::isOpen() const
{
    return m_port.isOpen();
}

bool SerialPort::open()
{
    m_error.clear();
    if (m_port.isOpen())
        return true;

    const auto line = parseSettings(m_settings);
    if (!line) {
        m_error = tr("\"%1\" is not a line setting such as 19200,n,8,1").arg(m_settings);
        return false;
    }
    const QString device = deviceName();
    if (device.isEmpty()) {
        m_error = tr("COM %1 names no device").arg(m_portNumber);
        return false;
    }

    m_port.setPortName(device);
    // Set before opening, so the line never runs at another speed; the open
    // applies them and fails if the device refuses them. Pseudo-terminals
    // accept them, so the same code serves the simulator.
    m_port.setBaudRate(line->baudRate);
    m_port.setParity(line->parity);
    m_port.setDataBits(line->dataBits);
    m_port.setStopBits(line->stopBits);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_error = QStringLiteral("%1: %2").arg(device, m_port.errorString());
        m_port.clearError();
        return false;
    }
    // QSerialPort's lock file and TIOCEXCL keep out programs that honour
    // them (and TIOCEXCL does not hold against root); a BSD lock covers the
    // terminal programs that use flock instead.
    if (::flock(int(m_port.handle()), LOCK_EX | LOCK_NB) != 0) {
        m_error = tr("%1 is in use by another program").arg(device);
        m_port.close();
        return false;
    }
    m_openDevice = device;
    qCDebug(lcSerial) << "opened" << device << m_settings;
    return true;
}

void SerialPort::close()
{
    if (m_port.isOpen()) {
        qCDebug(lcSerial) << "closing" << m_openDevice;
        m_port.close();
    }
    m_port.clearError();
}

bool SerialPort::write(const QByteArray &bytes)
{
    m_error.clear();
    if (!m_port.isOpen()) {
        m_error = tr("COM %1 is not open").arg(m_portNumber);
        return false;
    }
    if (bytes.isEmpty())
        return true;

    m_writing = true;
    const qint64 queued = m_port.write(bytes);
    bool ok = queued == bytes.size();
    QDeadlineTimer deadline(WriteTimeoutMs);
    while (ok && m_port.isOpen() && m_port.bytesToWrite() > 0) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || !m_port.waitForBytesWritten(int(left)))
            ok = false;
    }
    m_writing = false;

    if (ok && m_port.isOpen())
        return true;

    if (m_error.isEmpty()) {
        m_error = m_port.isOpen() && m_port.error() == QSerialPort::NoError
                      ? tr("COM %1 did not take the bytes within %2 ms").arg(m_portNumber).arg(WriteTimeoutMs)
                      : m_port.errorString();
    }
    // Bytes left in the buffer would go out late, out of order with the
    // panel's picture of the relays.
    if (m_port.isOpen()) {
        m_port.clear(QSerialPort::Output);
        m_port.clearError();
    }
    return false;
}

void SerialPort::onError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || !m_port.isOpen())
        return;
    // A read that ends because the other side hung up leaves no useful
    // system error behind.
    const QString reason = error == QSerialPort::ReadError
                               ? tr("%1 went away").arg(m_openDevice)
                               : QStringLiteral("%1: %2").arg(m_openDevice, m_port.errorString());
    qCWarning(lcSerial) << m_openDevice << error << m_port.errorString();
    m_error = reason;
    // The panel never reads: a read that fails, or a resource that vanishes,
    // means the device has gone. Keeping the port open would only spin on
    // the dead descriptor.
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
        if (m_writing) {
            // close() from inside waitForBytesWritten() is not safe; the
            // failed write is reported by write() and the port closed next.
            QMetaObject::invokeMethod(
                this, [this, reason] { fail(reason); }, Qt::QueuedConnection);
            return;
        }
        fail(reason);
    }
}

void SerialPort::fail(const QString &reason)
{
    if (!m_port.isOpen())
        return;
    m_port.close();
    m_port.clearError();
    emit lost(reason);
}
