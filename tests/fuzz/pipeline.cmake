trevo_fuzz(pipeline)
