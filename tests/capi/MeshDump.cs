// MeshDump.exe DAT_DIR MODE SUBDIVIDE LANDBLOCK [MODEL_ID...]: tests/capi/mesh_dump.cpp's text,
// written through the C# declarations of examples/csharp/LandblockReport.cs (compiled with it,
// -main:MeshDump), so that a mesh crossing P/Invoke is compared with the C++ one bit for bit.

using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

static class MeshDump {
  static string Hex(float f) { return BitConverter.ToUInt32(BitConverter.GetBytes(f), 0).ToString("X8", CultureInfo.InvariantCulture); }
  static string Hex8(uint v) { return "0x" + v.ToString("X8", CultureInfo.InvariantCulture); }

  static float[] Floats(IntPtr p, int n) {
    var a = new float[n];
    if (n > 0) Marshal.Copy(p, a, 0, n);
    return a;
  }
  static int[] Ints(IntPtr p, int n) {
    var a = new int[n];
    if (n > 0) Marshal.Copy(p, a, 0, n);
    return a;
  }

  static void Vertices(StringBuilder out_, IntPtr positions, IntPtr normals, int n) {
    float[] p = Floats(positions, 3 * n), q = Floats(normals, 3 * n);
    for (int i = 0; i < n; ++i) {
      out_.Append('v');
      for (int k = 0; k < 3; ++k) out_.Append(' ').Append(Hex(p[3 * i + k]));
      for (int k = 0; k < 3; ++k) out_.Append(' ').Append(Hex(q[3 * i + k]));
      out_.Append('\n');
    }
  }

  static string Triangle(int[] t, int i) {
    return "t " + (uint)t[3 * i] + " " + (uint)t[3 * i + 1] + " " + (uint)t[3 * i + 2];
  }

  static void Terrain(StringBuilder out_, IntPtr world, ushort id, uint subdivide) {
    var m = Native.NewTerrainMesh();
    IntPtr error;
    Failure.Check(Native.mv_world_terrain_mesh(world, id, subdivide, ref m, out error), error);
    try {
      if (m.present == 0) return;
      int n = (int)m.vertex_count.ToUInt64(), t = (int)m.triangle_count.ToUInt64();
      out_.Append("terrain 0x").Append(m.landblock.ToString("X4", CultureInfo.InvariantCulture)).Append(' ')
          .Append(Native.Text(Native.mv_mode_name(m.mode))).Append(' ').Append(m.subdivision).Append(' ').Append(n)
          .Append(' ').Append(t).Append('\n');
      Vertices(out_, m.positions, m.normals, n);
      int[] triangles = Ints(m.triangles, 3 * t);
      for (int i = 0; i < t; ++i) out_.Append(Triangle(triangles, i)).Append('\n');
    } finally {
      Native.mv_terrain_mesh_free(ref m);
    }
  }

  static void Model(StringBuilder out_, IntPtr world, uint modelId) {
    var m = Native.NewModelMesh();
    IntPtr error;
    int status = Native.mv_world_model_mesh(world, modelId, ref m, out error);
    if (status != 0) {
      Native.mv_error_free(error);
      out_.Append("model ").Append(Hex8(modelId)).Append(" error ").Append(Native.Text(Native.mv_status_name(status))).Append('\n');
      return;
    }
    try {
      int n = (int)m.vertex_count.ToUInt64(), t = (int)m.triangle_count.ToUInt64();
      out_.Append("model ").Append(Hex8(m.model_id)).Append(' ').Append(n).Append(' ').Append(t);
      if (m.has_bounds != 0) {
        foreach (float f in m.min) out_.Append(' ').Append(Hex(f));
        foreach (float f in m.max) out_.Append(' ').Append(Hex(f));
      } else {
        out_.Append(" none");
      }
      out_.Append('\n');
      Vertices(out_, m.positions, m.normals, n);
      int[] triangles = Ints(m.triangles, 3 * t);
      var surfaces = new long[t];
      var twoSided = new byte[t];
      if (t > 0) {
        Marshal.Copy(m.surfaces, surfaces, 0, t);
        Marshal.Copy(m.two_sided, twoSided, 0, t);
      }
      for (int i = 0; i < t; ++i) {
        out_.Append(Triangle(triangles, i)).Append(' ').Append(surfaces[i].ToString(CultureInfo.InvariantCulture))
            .Append(' ').Append(twoSided[i]).Append('\n');
      }
      int size = Marshal.SizeOf(typeof(Native.LeftOutPart));
      for (long i = 0; i < (long)m.left_out_count.ToUInt64(); ++i) {
        var p = (Native.LeftOutPart)Marshal.PtrToStructure(new IntPtr(m.left_out.ToInt64() + i * size), typeof(Native.LeftOutPart));
        out_.Append("left-out ").Append(p.part_index).Append(' ').Append(Hex8(p.id)).Append(' ')
            .Append(Native.Text(Native.mv_left_out_kind_name(p.kind))).Append('\n');
      }
    } finally {
      Native.mv_model_mesh_free(ref m);
    }
  }

  // The models standing on the landblock: its placements', static objects' and buildings'.
  static void Standing(IntPtr world, ushort id, SortedSet<uint> models) {
    var placements = Native.NewPlacementList();
    var objects = Native.NewLandblockObjects();
    IntPtr error;
    try {
      Failure.Check(Native.mv_world_placements(world, id, ref placements, out error), error);
      Failure.Check(Native.mv_world_objects(world, id, ref objects, out error), error);
      int size = Marshal.SizeOf(typeof(Native.Placement));
      for (long i = 0; i < (long)placements.count.ToUInt64(); ++i) {
        models.Add(((Native.Placement)Marshal.PtrToStructure(new IntPtr(placements.items.ToInt64() + i * size), typeof(Native.Placement))).obj_id);
      }
      size = Marshal.SizeOf(typeof(Native.Object));
      for (long i = 0; i < (long)objects.object_count.ToUInt64(); ++i) {
        models.Add(((Native.Object)Marshal.PtrToStructure(new IntPtr(objects.objects.ToInt64() + i * size), typeof(Native.Object))).model_id);
      }
      size = Marshal.SizeOf(typeof(Native.Building));
      for (long i = 0; i < (long)objects.building_count.ToUInt64(); ++i) {
        models.Add(((Native.Building)Marshal.PtrToStructure(new IntPtr(objects.buildings.ToInt64() + i * size), typeof(Native.Building))).model.model_id);
      }
    } finally {
      Native.mv_landblock_objects_free(ref objects);
      Native.mv_placement_list_free(ref placements);
    }
  }

  static uint ParseHex(string text) {
    if (text.StartsWith("0x", StringComparison.Ordinal)) text = text.Substring(2);
    return uint.Parse(text, NumberStyles.AllowHexSpecifier, CultureInfo.InvariantCulture);
  }

  static int Main(string[] args) {
    if (args.Length < 4) {
      Console.Error.Write("usage: MeshDump.exe DAT_DIR MODE SUBDIVIDE LANDBLOCK [MODEL_ID...]\n");
      return 2;
    }
    Native.WorldOptions options;
    Native.mv_world_options_init(out options, Native.SizeOf<Native.WorldOptions>());
    IntPtr error, world = IntPtr.Zero;
    var id = (ushort)ParseHex(args[3]);
    var models = new SortedSet<uint>();
    for (int i = 4; i < args.Length; ++i) models.Add(ParseHex(args[i]));
    try {
      Failure.Check(Native.mv_mode_parse(args[1], out options.mode, out error), error);
      Failure.Check(Native.mv_world_open(args[0], ref options, out world, out error), error);
      var out_ = new StringBuilder();
      Terrain(out_, world, id, uint.Parse(args[2], CultureInfo.InvariantCulture));
      Standing(world, id, models);
      foreach (uint model in models) Model(out_, world, model);
      byte[] bytes = new UTF8Encoding(false).GetBytes(out_.ToString());
      using (Stream stdout = Console.OpenStandardOutput()) stdout.Write(bytes, 0, bytes.Length);
    } catch (Failure f) {
      Console.Error.Write(f.Line);
      return 1;
    } finally {
      Native.mv_world_free(world);
    }
    return 0;
  }
}
