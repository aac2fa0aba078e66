#pragma once

// A sound-font loader for FluidSynth that keeps an SF2 font small in memory. FluidSynth's own
// keeps a table of every generator for each of a font's zones (some 8 MB for a 6 MB General
// MIDI font); this one keeps per zone only what the file sets, reads the file once for the
// process, maps the samples rather than copying them, and starts a note's voices by the same
// rules, so that a note sounds the same through either.

#include <fluidsynth.h>

namespace soundfont {

// The library's functions the loader calls; FluidSynth is opened at run time, not linked.
struct Api
{
    decltype(&::new_fluid_sfloader) new_fluid_sfloader = nullptr;
    decltype(&::delete_fluid_sfloader) delete_fluid_sfloader = nullptr;
    decltype(&::fluid_sfloader_set_data) fluid_sfloader_set_data = nullptr;
    decltype(&::fluid_sfloader_get_data) fluid_sfloader_get_data = nullptr;
    decltype(&::new_fluid_sfont) new_fluid_sfont = nullptr;
    decltype(&::delete_fluid_sfont) delete_fluid_sfont = nullptr;
    decltype(&::fluid_sfont_set_data) fluid_sfont_set_data = nullptr;
    decltype(&::fluid_sfont_get_data) fluid_sfont_get_data = nullptr;
    decltype(&::new_fluid_preset) new_fluid_preset = nullptr;
    decltype(&::delete_fluid_preset) delete_fluid_preset = nullptr;
    decltype(&::fluid_preset_set_data) fluid_preset_set_data = nullptr;
    decltype(&::fluid_preset_get_data) fluid_preset_get_data = nullptr;
    decltype(&::new_fluid_sample) new_fluid_sample = nullptr;
    decltype(&::delete_fluid_sample) delete_fluid_sample = nullptr;
    decltype(&::fluid_sample_set_sound_data) fluid_sample_set_sound_data = nullptr;
    decltype(&::fluid_sample_set_loop) fluid_sample_set_loop = nullptr;
    decltype(&::fluid_sample_set_pitch) fluid_sample_set_pitch = nullptr;
    decltype(&::fluid_voice_optimize_sample) fluid_voice_optimize_sample = nullptr;
    decltype(&::new_fluid_mod) new_fluid_mod = nullptr;
    decltype(&::delete_fluid_mod) delete_fluid_mod = nullptr;
    decltype(&::fluid_mod_set_source1) fluid_mod_set_source1 = nullptr;
    decltype(&::fluid_mod_set_source2) fluid_mod_set_source2 = nullptr;
    decltype(&::fluid_mod_set_dest) fluid_mod_set_dest = nullptr;
    decltype(&::fluid_mod_set_amount) fluid_mod_set_amount = nullptr;
    decltype(&::fluid_synth_alloc_voice) fluid_synth_alloc_voice = nullptr;
    decltype(&::fluid_synth_start_voice) fluid_synth_start_voice = nullptr;
    decltype(&::fluid_voice_gen_set) fluid_voice_gen_set = nullptr;
    decltype(&::fluid_voice_gen_incr) fluid_voice_gen_incr = nullptr;
    decltype(&::fluid_voice_add_mod) fluid_voice_add_mod = nullptr;
    decltype(&::fluid_synth_add_sfloader) fluid_synth_add_sfloader = nullptr;
};

// Fills `api` from the opened library; false when one of them is missing.
bool lookUp(void* library, Api& api);

// Offers our loader to `synth`, ahead of FluidSynth's own, which still takes the fonts ours
// declines (compressed SF3 ones among them). `api` outlives the synthesiser.
void addTo(fluid_synth_t* synth, const Api& api);

// Lets the sample data read for the last file go from memory; the next note that needs it
// reads it again, from the system's file cache.
void letSamplesGo();

} // namespace soundfont
