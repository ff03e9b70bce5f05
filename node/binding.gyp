{
  "targets": [{
    "target_name": "visagen",
    "sources": ["src/addon.cpp"],
    "include_dirs": ["<!(node -p \"require('node-addon-api').include_dir\")", "<!(node tools/library.js --include)"],
    "defines": ["NAPI_VERSION=8", "NAPI_CPP_EXCEPTIONS", "NODE_ADDON_API_DISABLE_DEPRECATED"],
    "cflags_cc!": ["-fno-exceptions", "-std=gnu++17", "-std=gnu++1y"],
    "cflags_cc": ["-std=c++20", "-fexceptions", "-ffp-contract=off", "-fvisibility=hidden"],
    "libraries": ["<!@(node tools/library.js)"]
  }]
}
