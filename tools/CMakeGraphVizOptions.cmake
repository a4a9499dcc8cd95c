# SPDX-License-Identifier: GPL-3.0-or-later
# What tools/draw-dependencies leaves out of the picture: Qt and the system's libraries, tests,
# benchmarks, the helpers only tests use and the targets that only build a precompiled header.
set(GRAPHVIZ_GRAPH_NAME "Tarn-Relays and Rigbus")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS
    "^Qt6::.*" "^tst_.*" ".*_autogen.*" ".*testsupport.*" "^tarn_childguard$" "^aborting-test$"
    "^helpfile-probe$" "^tarn_helpfile_probe$" "^panel-driver$" "^rigbus-peer$" "^rigbus-load-client$"
    "^bench.*" ".*_bench$" ".*_latency$" "^band_clickback$" "^panel_idle$" ".*_resources_[0-9]+$" "^tarn_about_v.*" "^tarn_pch_.*")
