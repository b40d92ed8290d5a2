MakeDialog{
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600, speed_in = 0, accel_in = 0, speed_out = -5 },
  tIconStrip{ x = 0, y = 0, h = 0, igap_x = 0, maxicons = 0, bag = -1 },
  Text{ x = 0, y = 0, w = 10, h = 10, label = '%s%n', font = { 'Arial', 0, outline_size = 100000000, outline_color = { 1e30, -1e30, 0/0 } } },
  dfText{ w = 0, h = 0, box_flags = -1 },
}
