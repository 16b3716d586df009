// KestrelMotionSender.cs - a Unity example: sends the pose of a transform to
// the Kestrel console at a fixed rate, and no motion while the game is
// paused. Needs KestrelMotion.cs beside it. Adapt the full-deflection fields
// to your game; check each axis's direction with `kestrel-send listen` before
// anyone sits on the seat (a negative full value turns an axis round, 0 turns
// it off).
using System.Net.Sockets;
using Kestrel;
using UnityEngine;

public class KestrelMotionSender : MonoBehaviour
{
    [Tooltip("The console's address and LocalPort")]
    public string host = "127.0.0.1";
    public int port = KestrelMotion.DefaultPort;

    [Tooltip("Messages a second; 30 to 60 is plenty (the console sends 20 frames a second)")]
    [Range(1f, 120f)]
    public float rate = 60f;

    [Tooltip("The transform whose local pose the seat follows; this one if empty")]
    public Transform source;

    [Header("What the seat's full deflection stands for")]
    public float lateralMetres = 0.1f;      // x: local position x
    public float longitudinalMetres = 0.1f; // y: local position z (forward)
    public float heaveMetres = 0.1f;        // z: local position y (up)
    public float pitchDegrees = 20f;        // u: rotation about local x
    public float rollDegrees = 30f;         // v: rotation about local z
    public float yawDegrees = 30f;          // w: rotation about local y

    [Tooltip("Send run with every pose and stop on pause, for shows wired to the run/stop effect output")]
    public bool useRunStop;

    KestrelMotion.Sender sender;
    float untilNext;
    bool applicationPaused, paused, warned;

    void OnEnable()
    {
        try
        {
            sender = new KestrelMotion.Sender(host, port);
        }
        catch (System.Exception e)
        {
            Debug.LogError("Kestrel: cannot send to " + host + ":" + port + ": " + e.Message);
            enabled = false;
            return;
        }
        untilNext = 0f;
        paused = false;
    }

    void OnDisable()
    {
        if (sender == null) return;
        BeginPause();
        sender.Dispose();
        sender = null;
    }

    void OnApplicationPause(bool pause)
    {
        applicationPaused = pause;
    }

    void Update()
    {
        if (Time.timeScale == 0f || applicationPaused)
        {
            BeginPause();
            return;
        }
        paused = false;
        // Real time, not game time; one message a frame at most, and a slow
        // frame does not cause a burst after it.
        untilNext -= Time.unscaledDeltaTime;
        if (untilNext > 0f) return;
        untilNext = Mathf.Max(untilNext + 1f / rate, 0f);

        Transform t = source != null ? source : transform;
        Vector3 p = t.localPosition;
        Vector3 e = t.localEulerAngles;
        Send(KestrelMotion.SixPose(Scale(p.x, lateralMetres), Scale(p.z, longitudinalMetres),
                                   Scale(p.y, heaveMetres), Scale(Mathf.DeltaAngle(0f, e.x), pitchDegrees),
                                   Scale(Mathf.DeltaAngle(0f, e.z), rollDegrees),
                                   Scale(Mathf.DeltaAngle(0f, e.y), yawDegrees)));
        // Faster than the console's 20 frames a second, run holds the
        // run/stop output at 0.
        if (useRunStop) Send(KestrelMotion.Run());
    }

    // Once as a pause begins. Without messages the seat holds its last pose
    // (or, where the console's motion-timeout park is on, returns to the middle);
    // stop sets the run/stop output to 1 at the console's next frame.
    void BeginPause()
    {
        if (paused) return;
        paused = true;
        if (useRunStop) Send(KestrelMotion.Stop());
    }

    void Send(byte[] message)
    {
        try
        {
            sender.Send(message);
        }
        catch (SocketException e)
        {
            if (!warned) Debug.LogWarning("Kestrel: " + e.Message);
            warned = true;
        }
    }

    // ±full is full deflection, ±1024; beyond it the seat stays at full.
    static int Scale(float value, float full)
    {
        if (full == 0f) return 0;
        return Mathf.RoundToInt(Mathf.Clamp(value / full, -1f, 1f) * KestrelMotion.PoseFull);
    }
}
