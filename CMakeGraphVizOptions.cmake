# SPDX-License-Identifier: Apache-2.0
# For `cmake --graphviz=deps.dot .` in a build folder: the layers, the programs
# and the tests, without the include probes of tests/layers.
set(GRAPHVIZ_IGNORE_TARGETS "velm_layer_probe_.*")
