// KestrelMotion.cs - motion messages for the Kestrel console, for .NET and
// Unity. Copy this one file into the project; it needs nothing but System.
//
// Each builder returns one message as the exact bytes to send, in the form
// the console documents. Values are clamped, never refused:
//
//   pose values  -9999..9999, in 1/1024 of full deflection: ±1024 is full
//                deflection, the console clamps further to that
//   raw values   0..1999, in 1/1024 of the stroke: 0 bottom, 1024 top
//   handle       0..1999 on each channel
//
//   using (var sender = new KestrelMotion.Sender("127.0.0.1"))
//       sender.Send(KestrelMotion.SixPose(10, -20, 500, -200, 100, -30));
//   // sends "x+0010y-0020z+0500u-0200v+0100w-0030"
//
// Errors are .NET's: a host that cannot be resolved or a send the system
// refuses throws SocketException (Message and SocketErrorCode say why).
// A failed send loses that one message: catch, and send the next one.
using System;
using System.Net;
using System.Net.Sockets;

namespace Kestrel
{
    public static class KestrelMotion
    {
        /// <summary>The console's command port unless its settings say otherwise.</summary>
        public const int DefaultPort = 1030;
        /// <summary>Full deflection of a pose value.</summary>
        public const int PoseFull = 1024;
        /// <summary>The largest pose magnitude the wire carries.</summary>
        public const int PoseLimit = 9999;
        /// <summary>Top of the stroke for a raw value.</summary>
        public const int AxisFull = 1024;
        /// <summary>The largest raw or handle value the wire carries.</summary>
        public const int AxisLimit = 1999;
        /// <summary>The longest message (a six-axis pose).</summary>
        public const int MessageMax = 36;
        /// <summary>The console reads at most this many bytes of a datagram.</summary>
        public const int DatagramMax = 256;

        /// <summary>Six-axis pose, 36 bytes: lateral x, longitudinal y, heave z, pitch u, roll v, yaw w.</summary>
        public static byte[] SixPose(int x, int y, int z, int u, int v, int w)
        {
            var m = new byte[36];
            Pose(m, 0, 'x', x);
            Pose(m, 6, 'y', y);
            Pose(m, 12, 'z', z);
            Pose(m, 18, 'u', u);
            Pose(m, 24, 'v', v);
            Pose(m, 30, 'w', w);
            return m;
        }

        /// <summary>Three-actuator pose, 18 bytes: heave z, pitch u, roll v.</summary>
        public static byte[] ThreePose(int z, int u, int v)
        {
            var m = new byte[18];
            Pose(m, 0, 'z', z);
            Pose(m, 6, 'u', u);
            Pose(m, 12, 'v', v);
            return m;
        }

        /// <summary>Raw positions of actuators 1 to 6, 30 bytes.</summary>
        public static byte[] SixAxis(int a1, int a2, int a3, int a4, int a5, int a6)
        {
            var m = new byte[30];
            Axis(m, 0, 'a', a1);
            Axis(m, 5, 'b', a2);
            Axis(m, 10, 'c', a3);
            Axis(m, 15, 'd', a4);
            Axis(m, 20, 'e', a5);
            Axis(m, 25, 'f', a6);
            return m;
        }

        /// <summary>Raw positions of actuators 1 to 3, 15 bytes.</summary>
        public static byte[] ThreeAxis(int a1, int a2, int a3)
        {
            var m = new byte[15];
            Axis(m, 0, 'a', a1);
            Axis(m, 5, 'b', a2);
            Axis(m, 10, 'c', a3);
            return m;
        }

        /// <summary>The four handle channels, 20 bytes.</summary>
        public static byte[] Handle(int front, int back, int left, int right)
        {
            var m = new byte[20];
            Axis(m, 0, 'u', front);
            Axis(m, 5, 'd', back);
            Axis(m, 10, 'l', left);
            Axis(m, 15, 'r', right);
            return m;
        }

        /// <summary>"run": the run/stop effect output to 0 (it holds only while run keeps
        /// coming faster than the console's 20 frames a second).</summary>
        public static byte[] Run()
        {
            return new byte[] { (byte)'r', (byte)'u', (byte)'n' };
        }

        /// <summary>"stop": the run/stop effect output to 1 at the next frame.</summary>
        public static byte[] Stop()
        {
            return new byte[] { (byte)'s', (byte)'t', (byte)'o', (byte)'p' };
        }

        static int Clamp(int value, int low, int high)
        {
            return value < low ? low : value > high ? high : value;
        }

        // value is 0..9999 here: four digits, most significant first.
        static void Digits(byte[] m, int at, int value)
        {
            m[at] = (byte)('0' + value / 1000);
            m[at + 1] = (byte)('0' + value / 100 % 10);
            m[at + 2] = (byte)('0' + value / 10 % 10);
            m[at + 3] = (byte)('0' + value % 10);
        }

        // Tag, sign and four digits; zero is written "+0000". The clamp comes
        // before the negation, so even int.MinValue is safe.
        static void Pose(byte[] m, int at, char tag, int value)
        {
            value = Clamp(value, -PoseLimit, PoseLimit);
            m[at] = (byte)tag;
            m[at + 1] = (byte)(value < 0 ? '-' : '+');
            Digits(m, at + 2, value < 0 ? -value : value);
        }

        static void Axis(byte[] m, int at, char tag, int value)
        {
            m[at] = (byte)tag;
            Digits(m, at + 1, Clamp(value, 0, AxisLimit));
        }

        /// <summary>A UDP socket to one console. Not for two threads at once.</summary>
        public sealed class Sender : IDisposable
        {
            readonly UdpClient client;
            readonly IPEndPoint to;
            bool disposed;

            /// <param name="host">an IPv4 address or a host name (the console listens on IPv4)</param>
            /// <param name="port">the console's LocalPort, 1..65535</param>
            public Sender(string host, int port = DefaultPort)
            {
                if (host == null) throw new ArgumentNullException("host");
                if (host.Length == 0) throw new ArgumentException("empty host", "host");
                if (port < 1 || port > 65535) throw new ArgumentOutOfRangeException("port", port, "1..65535");
                to = new IPEndPoint(Resolve(host), port);
                client = new UdpClient(AddressFamily.InterNetwork);
            }

            /// <summary>Sends one message as one datagram.</summary>
            public void Send(byte[] message)
            {
                if (disposed) throw new ObjectDisposedException("KestrelMotion.Sender");
                if (message == null) throw new ArgumentNullException("message");
                if (message.Length < 1 || message.Length > DatagramMax)
                    throw new ArgumentException("a message is 1..256 bytes", "message");
                client.Send(message, message.Length, to);
            }

            public void Dispose()
            {
                if (disposed) return;
                disposed = true;
                client.Close();
            }

            static IPAddress Resolve(string host)
            {
                IPAddress address;
                if (IPAddress.TryParse(host, out address) && address.AddressFamily == AddressFamily.InterNetwork)
                    return address;
                foreach (var a in Dns.GetHostAddresses(host))
                    if (a.AddressFamily == AddressFamily.InterNetwork) return a;
                throw new SocketException((int)SocketError.HostNotFound);
            }
        }
    }
}
