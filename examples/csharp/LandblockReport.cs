// landblock-report in C#, over the library's C interface through P/Invoke: the same command line
// and the same output, byte for byte, as the C++ example in examples/landblock-report.
//
//   LandblockReport.exe DAT_DIR LANDBLOCK [--mode ace-compat|strict] [--terrain] [--objects]
//   LandblockReport.exe DAT_DIR all [--mode ace-compat|strict] [--threads N]
//
// Build and run with Mono (Debian: mono-mcs, mono-runtime, libmono-system-numerics4.0-cil):
//   mcs -r:System.Numerics.dll -out:LandblockReport.exe LandblockReport.cs
//   mono LandblockReport.exe DAT_DIR 0xA9B4
// The runtime finds libmarrowvale.so.0 through the dynamic loader (LD_LIBRARY_PATH for a build tree).

using System;
using System.Globalization;
using System.IO;
using System.Numerics;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

static class Native {
  const string Lib = "libmarrowvale.so.0";

  [StructLayout(LayoutKind.Sequential)]
  public struct Placement {
    public uint obj_id;
    public float x, y, z, qw, qx, qy, qz, scale;
    public uint source_cell_x, source_cell_y, source_obj_idx;
  }

  [StructLayout(LayoutKind.Sequential)]
  public struct PlacementList {
    public UIntPtr struct_size;
    public IntPtr items;
    public UIntPtr count;
    public int present;
  }

  [StructLayout(LayoutKind.Sequential)]
  public struct WorldOptions {
    public UIntPtr struct_size;
    public uint region_did;
    public int mode;
    public int hash_archives;
    public int allow_modded;
  }

  [StructLayout(LayoutKind.Sequential)]
  public struct Vertex {
    public float height;
    public ushort terrain_word;
    public byte terrain_type, road_bits, scene_slot;
  }

  [StructLayout(LayoutKind.Sequential)]
  public struct Terrain {
    public UIntPtr struct_size;
    public ushort id;
    public int mode;
    [MarshalAs(UnmanagedType.ByValArray, SizeConst = 81)] public Vertex[] vertices;
    [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] public int[] splits;
    [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] public byte[] road;
    public uint road_cells;
    public float lowest, highest;
  }

  [StructLayout(LayoutKind.Sequential)]
  public struct Object {
    public uint model_id;
    public float x, y, z, qw, qx, qy, qz;
  }

  [StructLayout(LayoutKind.Sequential)]
  public struct Box {
    public float min_x, min_y, max_x, max_y;
  }

  [StructLayout(LayoutKind.Sequential)]
  public struct Building {
    public Object model;
    public int has_footprint;
    public Box footprint;
  }

  [StructLayout(LayoutKind.Sequential)]
  public struct LandblockObjects {
    public UIntPtr struct_size;
    public IntPtr objects;
    public UIntPtr object_count;
    public IntPtr buildings;
    public UIntPtr building_count;
  }

  // A model's or a landblock's triangle mesh: the arrays are the library's, read with Marshal.Copy
  // and handed back with the _free function.
  [StructLayout(LayoutKind.Sequential)]
  public struct LeftOutPart {
    public uint part_index, id;
    public int kind;
  }

  [StructLayout(LayoutKind.Sequential)]
  public struct ModelMesh {
    public UIntPtr struct_size;
    public uint model_id;
    public UIntPtr vertex_count;
    public IntPtr positions, normals;  // float[vertex_count * 3]
    public UIntPtr triangle_count;
    public IntPtr triangles;           // uint[triangle_count * 3]
    public IntPtr surfaces;            // long[triangle_count], -1 for none
    public IntPtr two_sided;           // byte[triangle_count]
    public int has_bounds;
    [MarshalAs(UnmanagedType.ByValArray, SizeConst = 3)] public float[] min;
    [MarshalAs(UnmanagedType.ByValArray, SizeConst = 3)] public float[] max;
    public UIntPtr left_out_count;
    public IntPtr left_out;            // LeftOutPart[left_out_count]
  }

  [StructLayout(LayoutKind.Sequential)]
  public struct TerrainMesh {
    public UIntPtr struct_size;
    public int present;
    public ushort landblock;
    public int mode;
    public uint subdivision;
    public UIntPtr vertex_count;
    public IntPtr positions, normals;
    public UIntPtr triangle_count;
    public IntPtr triangles;
  }

  // Strings the library hands out are its own: they cross as pointers, never as `string`, which
  // the marshaller would try to free.
  [DllImport(Lib)] public static extern IntPtr mv_status_name(int status);
  [DllImport(Lib)] public static extern IntPtr mv_error_message(IntPtr error);
  [DllImport(Lib)] public static extern void mv_error_free(IntPtr error);
  [DllImport(Lib)] public static extern int mv_mode_parse([MarshalAs(UnmanagedType.LPStr)] string text, out int mode, out IntPtr error);
  [DllImport(Lib)] public static extern IntPtr mv_mode_name(int mode);
  [DllImport(Lib)] public static extern IntPtr mv_cell_split_name(int split);
  // The structs that carry their size are set up by their _init with the size of ours.
  [DllImport(Lib)] public static extern void mv_world_options_init(out WorldOptions options, UIntPtr structSize);
  [DllImport(Lib)] public static extern void mv_placement_list_init(out PlacementList list, UIntPtr structSize);
  [DllImport(Lib)] public static extern void mv_terrain_init(out Terrain terrain, UIntPtr structSize);
  [DllImport(Lib)] public static extern void mv_landblock_objects_init(out LandblockObjects objects, UIntPtr structSize);
  [DllImport(Lib)] public static extern int mv_world_open([MarshalAs(UnmanagedType.LPStr)] string datDir, ref WorldOptions options, out IntPtr world, out IntPtr error);
  [DllImport(Lib)] public static extern void mv_world_free(IntPtr world);
  [DllImport(Lib)] public static extern int mv_world_mode(IntPtr world);
  [DllImport(Lib)] public static extern int mv_world_landblocks(IntPtr world, out IntPtr ids, out UIntPtr count, out IntPtr error);
  [DllImport(Lib)] public static extern int mv_world_placements(IntPtr world, ushort id, ref PlacementList placements, out IntPtr error);
  [DllImport(Lib)] public static extern void mv_placement_list_free(ref PlacementList list);
  [DllImport(Lib)] public static extern int mv_world_landblock(IntPtr world, ushort id, out IntPtr landblock, out IntPtr error);
  [DllImport(Lib)] public static extern void mv_landblock_free(IntPtr landblock);
  [DllImport(Lib)] public static extern int mv_landblock_terrain(IntPtr landblock, ref Terrain terrain, out IntPtr error);
  [DllImport(Lib)] public static extern int mv_landblock_buildings(IntPtr landblock, out IntPtr boxes, out UIntPtr count, out IntPtr error);
  [DllImport(Lib)] public static extern float mv_landblock_ground_height(IntPtr landblock, float x, float y);
  [DllImport(Lib)] public static extern int mv_world_objects(IntPtr world, ushort id, ref LandblockObjects objects, out IntPtr error);
  [DllImport(Lib)] public static extern void mv_landblock_objects_free(ref LandblockObjects objects);
  [DllImport(Lib)] public static extern IntPtr mv_left_out_kind_name(int kind);
  [DllImport(Lib)] public static extern void mv_model_mesh_init(out ModelMesh mesh, UIntPtr structSize);
  [DllImport(Lib)] public static extern int mv_world_model_mesh(IntPtr world, uint modelId, ref ModelMesh mesh, out IntPtr error);
  [DllImport(Lib)] public static extern void mv_model_mesh_free(ref ModelMesh mesh);
  [DllImport(Lib)] public static extern void mv_terrain_mesh_init(out TerrainMesh mesh, UIntPtr structSize);
  [DllImport(Lib)] public static extern int mv_world_terrain_mesh(IntPtr world, ushort id, uint subdivide, ref TerrainMesh mesh, out IntPtr error);
  [DllImport(Lib)] public static extern void mv_terrain_mesh_free(ref TerrainMesh mesh);

  public static string Text(IntPtr s) { return Marshal.PtrToStringAnsi(s); }
  public static UIntPtr SizeOf<T>() { return (UIntPtr)Marshal.SizeOf(typeof(T)); }
  public static PlacementList NewPlacementList() {
    PlacementList list;
    mv_placement_list_init(out list, SizeOf<PlacementList>());
    return list;
  }
  public static LandblockObjects NewLandblockObjects() {
    LandblockObjects objects;
    mv_landblock_objects_init(out objects, SizeOf<LandblockObjects>());
    return objects;
  }
  public static ModelMesh NewModelMesh() {
    ModelMesh mesh;
    mv_model_mesh_init(out mesh, SizeOf<ModelMesh>());
    return mesh;
  }
  public static TerrainMesh NewTerrainMesh() {
    TerrainMesh mesh;
    mv_terrain_mesh_init(out mesh, SizeOf<TerrainMesh>());
    return mesh;
  }
}

// A failed call: the status (the error's kind) and the library's error, taken over.
sealed class Failure : Exception {
  public readonly int Status;
  public readonly string Line;
  public Failure(int status, IntPtr error) {
    Status = status;
    Line = "error (" + Native.Text(Native.mv_status_name(status)) + "): " + Native.Text(Native.mv_error_message(error)) + "\n";
    Native.mv_error_free(error);
  }
  public static void Check(int status, IntPtr error) {
    if (status != 0) throw new Failure(status, error);
  }
}

static class LandblockReport {
  const string Usage =
      "usage: landblock-report DAT_DIR LANDBLOCK [--mode ace-compat|strict] [--terrain] [--objects]\n" +
      "       landblock-report DAT_DIR all [--mode ace-compat|strict] [--threads N]\n";
  const int MostThreads = 256;

  sealed class Options {
    public string DatDir;
    public int Landblock = -1;  // -1: all
    public int Mode;
    public bool Terrain, Objects;
    public int Threads = 2;
  }

  // "0xA9B4" or "A9B4": hexadecimal digits only, at most 0xFFFF.
  static bool ParseLandblock(string text, out int landblock) {
    landblock = 0;
    if (text.StartsWith("0x", StringComparison.Ordinal) || text.StartsWith("0X", StringComparison.Ordinal)) text = text.Substring(2);
    if (text.Length == 0) return false;
    foreach (char c in text) {
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      landblock = landblock * 16 + digit;
      if (landblock > 0xFFFF) return false;
    }
    return true;
  }

  // A plain decimal from 1 to MostThreads.
  static bool ParseThreads(string text, out int threads) {
    threads = 0;
    if (text.Length == 0 || text[0] == '0' || text.Length > 3) return false;
    foreach (char c in text) {
      if (c < '0' || c > '9') return false;
      threads = threads * 10 + (c - '0');
    }
    return threads >= 1 && threads <= MostThreads;
  }

  static Options Parse(string[] args) {
    if (args.Length < 2) return null;
    var o = new Options { DatDir = args[0] };
    if (args[1] != "all" && !ParseLandblock(args[1], out o.Landblock)) return null;
    for (int i = 2; i < args.Length; ++i) {
      string arg = args[i];
      if (arg == "--mode" && i + 1 < args.Length) {
        IntPtr error;
        if (Native.mv_mode_parse(args[++i], out o.Mode, out error) != 0) {
          Native.mv_error_free(error);
          return null;
        }
      } else if (arg == "--terrain" && o.Landblock >= 0) {
        o.Terrain = true;
      } else if (arg == "--objects" && o.Landblock >= 0) {
        o.Objects = true;
      } else if (arg == "--threads" && o.Landblock < 0 && i + 1 < args.Length) {
        if (!ParseThreads(args[++i], out o.Threads)) return null;
      } else {
        return null;
      }
    }
    return o;
  }

  // printf's "%.6f": the exact binary value rounded half-even to six decimals. The runtime's own
  // formatting goes through fewer significant digits first, which can round differently.
  static string F6(double value) {
    long bits = BitConverter.DoubleToInt64Bits(value);
    bool negative = bits < 0;
    int exponent = (int)((bits >> 52) & 0x7FF);
    long mantissa = bits & 0xFFFFFFFFFFFFFL;
    if (exponent == 0x7FF) return mantissa != 0 ? (negative ? "-nan" : "nan") : (negative ? "-inf" : "inf");
    if (exponent == 0) exponent = 1; else mantissa |= 1L << 52;
    exponent -= 1075;  // value = mantissa · 2^exponent
    BigInteger scaled = new BigInteger(mantissa) * 1000000;
    BigInteger units;
    if (exponent >= 0) {
      units = scaled << exponent;
    } else {
      BigInteger divisor = BigInteger.One << -exponent;
      BigInteger remainder;
      units = BigInteger.DivRem(scaled, divisor, out remainder);
      int half = (remainder * 2).CompareTo(divisor);
      if (half > 0 || (half == 0 && !units.IsEven)) units += 1;
    }
    string digits = units.ToString(CultureInfo.InvariantCulture).PadLeft(7, '0');
    return (negative ? "-" : "") + digits.Substring(0, digits.Length - 6) + "." + digits.Substring(digits.Length - 6);
  }

  static string Hex8(uint v) { return "0x" + v.ToString("X8", CultureInfo.InvariantCulture); }
  static string Hex4(int v) { return "0x" + v.ToString("X4", CultureInfo.InvariantCulture); }

  static void Model(StringBuilder out_, string what, Native.Object m) {
    out_.Append(what).Append(' ').Append(Hex8(m.model_id));
    foreach (float f in new[] { m.x, m.y, m.z, m.qw, m.qx, m.qy, m.qz }) out_.Append(' ').Append(F6(f));
    out_.Append('\n');
  }

  static void Placements(IntPtr world, ushort id, ref Native.PlacementList list) {
    IntPtr error;
    Failure.Check(Native.mv_world_placements(world, id, ref list, out error), error);
  }

  static IntPtr Landblock(IntPtr world, ushort id) {
    IntPtr lb, error;
    Failure.Check(Native.mv_world_landblock(world, id, out lb, out error), error);
    return lb;
  }

  static int BoxCount(IntPtr lb) {
    IntPtr boxes, error;
    UIntPtr count;
    Failure.Check(Native.mv_landblock_buildings(lb, out boxes, out count, out error), error);
    return (int)count.ToUInt64();
  }

  static Native.Terrain Terrain(IntPtr lb) {
    Native.Terrain terrain;
    Native.mv_terrain_init(out terrain, Native.SizeOf<Native.Terrain>());
    IntPtr error;
    Failure.Check(Native.mv_landblock_terrain(lb, ref terrain, out error), error);
    return terrain;
  }

  static string ReportOne(IntPtr world, Options o) {
    var id = (ushort)o.Landblock;
    IntPtr lb = Landblock(world, id);
    if (lb == IntPtr.Zero) return "landblock " + Hex4(o.Landblock) + ": no terrain record\n";
    var placements = Native.NewPlacementList();
    var objects = Native.NewLandblockObjects();
    try {
      Placements(world, id, ref placements);
      if (o.Objects) {
        IntPtr error;
        Failure.Check(Native.mv_world_objects(world, id, ref objects, out error), error);
      }
      Native.Terrain terrain = Terrain(lb);
      var out_ = new StringBuilder();
      out_.Append("landblock ").Append(Hex4(o.Landblock)).Append(" mode ").Append(Native.Text(Native.mv_mode_name(Native.mv_world_mode(world))))
          .Append(" placements ").Append(placements.count.ToUInt64()).Append(" buildings ").Append(BoxCount(lb))
          .Append(" road-cells ").Append(terrain.road_cells).Append('\n');
      if (o.Terrain) {
        for (int vx = 0; vx < 9; ++vx) {
          for (int vy = 0; vy < 9; ++vy) {
            Native.Vertex v = terrain.vertices[9 * vx + vy];
            out_.Append("vertex ").Append(vx).Append(' ').Append(vy).Append(' ').Append(F6(v.height)).Append(' ')
                .Append(v.terrain_type).Append(' ').Append(v.road_bits).Append(' ').Append(v.scene_slot).Append('\n');
          }
        }
        for (int cx = 0; cx < 8; ++cx) {
          for (int cy = 0; cy < 8; ++cy) {
            out_.Append("cell ").Append(cx).Append(' ').Append(cy).Append(' ')
                .Append(Native.Text(Native.mv_cell_split_name(terrain.splits[8 * cx + cy]))).Append('\n');
          }
        }
      }
      int objectSize = Marshal.SizeOf(typeof(Native.Object)), buildingSize = Marshal.SizeOf(typeof(Native.Building));
      for (ulong i = 0; i < objects.object_count.ToUInt64(); ++i) {
        Model(out_, "object", (Native.Object)Marshal.PtrToStructure(new IntPtr(objects.objects.ToInt64() + (long)i * objectSize), typeof(Native.Object)));
      }
      for (ulong i = 0; i < objects.building_count.ToUInt64(); ++i) {
        var b = (Native.Building)Marshal.PtrToStructure(new IntPtr(objects.buildings.ToInt64() + (long)i * buildingSize), typeof(Native.Building));
        Model(out_, "building", b.model);
      }
      int placementSize = Marshal.SizeOf(typeof(Native.Placement));
      for (ulong i = 0; i < placements.count.ToUInt64(); ++i) {
        var p = (Native.Placement)Marshal.PtrToStructure(new IntPtr(placements.items.ToInt64() + (long)i * placementSize), typeof(Native.Placement));
        out_.Append(Hex8(p.obj_id)).Append(' ').Append(F6(p.x)).Append(' ').Append(F6(p.y)).Append(' ').Append(F6(p.z)).Append(' ')
            .Append(F6(Native.mv_landblock_ground_height(lb, p.x, p.y))).Append('\n');
      }
      return out_.ToString();
    } finally {
      Native.mv_landblock_objects_free(ref objects);
      Native.mv_placement_list_free(ref placements);
      Native.mv_landblock_free(lb);
    }
  }

  static string CountOne(IntPtr world, ushort id) {
    IntPtr lb = Landblock(world, id);
    var placements = Native.NewPlacementList();
    try {
      Placements(world, id, ref placements);
      int boxes = lb != IntPtr.Zero ? BoxCount(lb) : 0;
      uint roadCells = lb != IntPtr.Zero ? Terrain(lb).road_cells : 0;
      return Hex4(id) + " placements " + placements.count.ToUInt64() + " buildings " + boxes + " road-cells " + roadCells + "\n";
    } finally {
      Native.mv_placement_list_free(ref placements);
      Native.mv_landblock_free(lb);
    }
  }

  // Each thread takes the next landblock from a shared counter; the lines are kept by index and
  // written in order, so the output does not depend on the number of threads.
  static string ReportAll(IntPtr world, int threads, out Failure failure) {
    IntPtr idsPtr, error;
    UIntPtr count;
    Failure.Check(Native.mv_world_landblocks(world, out idsPtr, out count, out error), error);
    int n = (int)count.ToUInt64();
    var ids = new ushort[n];
    for (int i = 0; i < n; ++i) ids[i] = (ushort)Marshal.ReadInt16(idsPtr, 2 * i);
    var lines = new string[n];
    var failures = new Failure[n];
    int next = -1;
    ThreadStart work = () => {
      for (int i = Interlocked.Increment(ref next); i < n; i = Interlocked.Increment(ref next)) {
        try {
          lines[i] = CountOne(world, ids[i]);
        } catch (Failure f) {
          failures[i] = f;
        }
      }
    };
    var pool = new Thread[threads - 1];
    for (int t = 0; t < pool.Length; ++t) {
      pool[t] = new Thread(work);
      pool[t].Start();
    }
    work();
    foreach (Thread t in pool) t.Join();
    var out_ = new StringBuilder();
    failure = null;
    for (int i = 0; i < n; ++i) {
      if (failures[i] != null) {
        failure = failures[i];
        break;
      }
      out_.Append(lines[i]);
    }
    return out_.ToString();
  }

  static void Write(Stream stream, string text) {
    byte[] bytes = new UTF8Encoding(false).GetBytes(text);
    stream.Write(bytes, 0, bytes.Length);
  }

  static int Main(string[] args) {
    Stream stdout = Console.OpenStandardOutput(), stderr = Console.OpenStandardError();
    Options o = Parse(args);
    if (o == null) {
      Write(stderr, Usage);
      return 2;
    }
    Native.WorldOptions options;
    Native.mv_world_options_init(out options, Native.SizeOf<Native.WorldOptions>());
    options.mode = o.Mode;
    IntPtr world = IntPtr.Zero;
    try {
      IntPtr error;
      Failure.Check(Native.mv_world_open(o.DatDir, ref options, out world, out error), error);
      if (o.Landblock >= 0) {
        Write(stdout, ReportOne(world, o));
      } else {
        Failure failure;
        Write(stdout, ReportAll(world, o.Threads, out failure));
        if (failure != null) throw failure;
      }
    } catch (Failure f) {
      stdout.Flush();
      Write(stderr, f.Line);
      return 1;
    } catch (IOException) {
      return 1;
    } finally {
      Native.mv_world_free(world);
    }
    stdout.Flush();
    return 0;
  }
}
