// The C# kit's test program, compiled with mcs together with
// sdk/csharp/KestrelMotion.cs and run with mono.
//
//   csharp_kit lines COUNT SEED   "KIND VALUE... HEX" for every kind: the edge
//                                 values, then COUNT seeded random sets
//   csharp_kit send PORT          docs/integrator.md's seven examples to 127.0.0.1
//   csharp_kit errors             the sender's refusals
using System;
using System.IO;
using System.Net.Sockets;
using System.Text;
using Kestrel;

static class CSharpKitMain
{
    static TextWriter output;

    static void Print(string kind, int[] values, int count, byte[] message)
    {
        var line = new StringBuilder(kind);
        for (int i = 0; i < count; ++i) line.Append(' ').Append(values[i]);
        line.Append(' ');
        foreach (byte b in message) line.Append(b.ToString("x2"));
        output.Write(line.Append('\n').ToString());
    }

    static void PrintKinds(int[] v, bool pose, bool raw)
    {
        if (pose)
        {
            Print("six_pose", v, 6, KestrelMotion.SixPose(v[0], v[1], v[2], v[3], v[4], v[5]));
            Print("three_pose", v, 3, KestrelMotion.ThreePose(v[0], v[1], v[2]));
        }
        if (raw)
        {
            Print("six_axis", v, 6, KestrelMotion.SixAxis(v[0], v[1], v[2], v[3], v[4], v[5]));
            Print("three_axis", v, 3, KestrelMotion.ThreeAxis(v[0], v[1], v[2]));
            Print("handle", v, 4, KestrelMotion.Handle(v[0], v[1], v[2], v[3]));
        }
    }

    // Mostly inside low..high, often at or just beyond a limit, sometimes
    // anywhere in int or at its ends.
    static int RandomValue(Random r, int low, int high)
    {
        switch (r.Next(10))
        {
            case 0: case 1: case 2: case 3: return r.Next(low, high + 1);
            case 4: return low - 2 + r.Next(5);
            case 5: return high - 2 + r.Next(5);
            case 6: case 7: return (int)((long)r.Next() * 2 - int.MaxValue + r.Next(2) - 1);
            case 8: return new[] { int.MinValue, int.MinValue + 1, int.MaxValue - 1, int.MaxValue }[r.Next(4)];
            default: return new[] { 0, 1, -1, 1024, -1024, 1025, -1025, 512 }[r.Next(8)];
        }
    }

    static int Lines(int count, int seed)
    {
        int[] edges = { int.MinValue, int.MinValue + 1, -100000, -10000, -9999, -9998, -1025, -1024, -1, 0, 1,
                        1023, 1024, 1025, 1998, 1999, 2000, 9998, 9999, 10000, 100000, int.MaxValue - 1,
                        int.MaxValue };
        var v = new int[6];
        for (int i = 0; i < edges.Length; ++i)
        {
            for (int k = 0; k < 6; ++k) v[k] = edges[(i + k) % edges.Length];
            PrintKinds(v, true, true);
        }
        var r = new Random(seed);
        for (int j = 0; j < count; ++j)
        {
            for (int k = 0; k < 6; ++k) v[k] = RandomValue(r, -9999, 9999);
            PrintKinds(v, true, false);
            for (int k = 0; k < 6; ++k) v[k] = RandomValue(r, 0, 1999);
            PrintKinds(v, false, true);
        }
        Print("run", v, 0, KestrelMotion.Run());
        Print("stop", v, 0, KestrelMotion.Stop());
        return 0;
    }

    static int Send(int port)
    {
        using (var sender = new KestrelMotion.Sender("127.0.0.1", port))
        {
            sender.Send(KestrelMotion.SixPose(10, -20, 500, -200, 100, -30));
            sender.Send(KestrelMotion.ThreePose(500, -200, 100));
            sender.Send(KestrelMotion.SixAxis(100, 200, 300, 400, 500, 600));
            sender.Send(KestrelMotion.ThreeAxis(1000, 500, 0));
            sender.Send(KestrelMotion.Handle(512, 300, 1024, 0));
            sender.Send(KestrelMotion.Run());
            sender.Send(KestrelMotion.Stop());
        }
        return 0;
    }

    static int failures;

    static void Throws<T>(string what, Action action) where T : Exception
    {
        string got = "nothing";
        try { action(); }
        catch (Exception e) { got = e.GetType().Name; if (e is T) got = null; }
        Console.WriteLine("{0} {1}{2}", got == null ? "ok  " : "FAIL", what, got == null ? "" : ": threw " + got);
        if (got != null) ++failures;
    }

    static int Errors()
    {
        Throws<ArgumentNullException>("no host", () => new KestrelMotion.Sender(null));
        Throws<ArgumentException>("empty host", () => new KestrelMotion.Sender(""));
        Throws<ArgumentOutOfRangeException>("port 0", () => new KestrelMotion.Sender("127.0.0.1", 0));
        Throws<ArgumentOutOfRangeException>("port 65536", () => new KestrelMotion.Sender("127.0.0.1", 65536));
        // IPv6 only: the console listens on IPv4.
        Throws<SocketException>("an IPv6 address", () => new KestrelMotion.Sender("::1"));
        var sender = new KestrelMotion.Sender("localhost");
        Throws<ArgumentNullException>("send null", () => sender.Send(null));
        Throws<ArgumentException>("send 0 bytes", () => sender.Send(new byte[0]));
        Throws<ArgumentException>("send 257 bytes", () => sender.Send(new byte[257]));
        sender.Dispose();
        sender.Dispose();
        Throws<ObjectDisposedException>("send after Dispose", () => sender.Send(KestrelMotion.Run()));
        return failures == 0 ? 0 : 1;
    }

    static int Main(string[] args)
    {
        // Plain "\n" line ends and no byte-order mark, whatever the platform.
        output = new StreamWriter(Console.OpenStandardOutput(), new UTF8Encoding(false), 1 << 16);
        try
        {
            if (args.Length == 3 && args[0] == "lines") return Lines(int.Parse(args[1]), int.Parse(args[2]));
            if (args.Length == 2 && args[0] == "send") return Send(int.Parse(args[1]));
            if (args.Length == 1 && args[0] == "errors") return Errors();
            Console.Error.WriteLine("usage: csharp_kit lines COUNT SEED | send PORT | errors");
            return 2;
        }
        finally
        {
            output.Flush();
        }
    }
}
