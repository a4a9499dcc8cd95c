// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RelayLine.h"

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <functional>
#include <optional>

// The panel's serial line, with the few operations it needs: a port number,
// a settings text such as "19200,n,8,1", open, close and whole writes.
//
// Port number n stands for a device; a resolver supplied by the program maps
// numbers to device paths (the panel reads them from its settings file), and
// without one COM n is /dev/ttyUSB<n-1>.
class SerialPort : public QObject, public RelayLine
{
    Q_OBJECT

public:
    struct LineSettings
    {
        qint32 baudRate = 0;
        QSerialPort::Parity parity = QSerialPort::NoParity;
        QSerialPort::DataBits dataBits = QSerialPort::Data8;
        QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    };

    using DeviceResolver = std::function<QString(int portNumber)>;

    explicit SerialPort(QObject *parent = nullptr);
    ~SerialPort() override;

    // /dev/ttyUSB<n-1>, or empty text for numbers below 1.
    static QString defaultDevice(int portNumber);
    // "baud,parity,data,stop"; the parity letter may be in either case.
    static std::optional<LineSettings> parseSettings(const QString &text);

    void setDeviceResolver(DeviceResolver resolver);
    QString deviceFor(int portNumber) const;
    QString deviceName() const { return deviceFor(m_portNumber); }

    void setPortNumber(qint16 number) { m_portNumber = number; }
    qint16 portNumber() const { return m_portNumber; }

    // Kept exactly as given; it is only interpreted when the port opens.
    void setSettings(const QString &text) { m_settings = text; }
    QString settings() const { return m_settings; }

    bool isOpen() const override;
    // Exclusive: a device that another program holds is refused.
    bool open();
    void close();
    // Either every byte reaches the device within a bounded wait or the
    // write fails; errorString() then says why.
    bool write(const QByteArray &bytes) override;

    QString errorString() const override { return m_error; }

    // How long a write may take before it counts as failed.
    static constexpr int WriteTimeoutMs = 1000;

signals:
    // The device went away while the port was open (unplugged, other end
    // closed). The port has already been closed when this arrives.
    void lost(const QString &reason);

private:
    void onError(QSerialPort::SerialPortError error);
    void fail(const QString &reason);

    QSerialPort m_port;
    DeviceResolver m_resolver;
    qint16 m_portNumber = 1;
    QString m_settings = QStringLiteral("9600,n,8,1");
    QString m_error;
    QString m_openDevice;
    bool m_writing = false;
};
